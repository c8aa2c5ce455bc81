package zeb.refocus;

import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The same renders through the library's C interface, by the helper program zeb_c_render (built
 * beside the tests), as the oracle of the binding's pictures.
 */
final class CInterface {
    private CInterface() {}

    /** A preview of the RGBA photograph focused at (x, y), in `format`. */
    static byte[] preview(byte[] photo, int width, int height, byte[] depth, int x, int y,
        float fNumber, PixelFormat format) {
        return run(photo, width, height, depth, x, y, fNumber, format, null, 0, 0);
    }

    /** A save from the RGBA photograph `save` after `photo` has been set. */
    static byte[] save(byte[] photo, int width, int height, byte[] depth, byte[] save,
        int saveWidth, int saveHeight, int x, int y, float fNumber, PixelFormat format) {
        return run(photo, width, height, depth, x, y, fNumber, format, save, saveWidth, saveHeight);
    }

    private static byte[] run(byte[] photo, int width, int height, byte[] depth, int x, int y,
        float fNumber, PixelFormat format, byte[] save, int saveWidth, int saveHeight) {
        Path dir = null;
        try {
            dir = Files.createTempDirectory("zeb_c_render");
            Path photoFile = Files.write(dir.resolve("photo.rgba"), photo);
            Path depthFile = Files.write(dir.resolve("depth.gray"), depth);
            Path out = dir.resolve("out");
            List<String> command = new ArrayList<>(List.of(System.getProperty("zeb.cRender"),
                photoFile.toString(), Integer.toString(width), Integer.toString(height),
                depthFile.toString(), Integer.toString(x), Integer.toString(y),
                Float.toString(fNumber), Integer.toString(format.code()), out.toString()));
            if (save != null) {
                command.add(Files.write(dir.resolve("save.rgba"), save).toString());
                command.add(Integer.toString(saveWidth));
                command.add(Integer.toString(saveHeight));
            }
            Process p = new ProcessBuilder(command)
                            .redirectErrorStream(true)
                            .redirectOutput(dir.resolve("log").toFile())
                            .start();
            int rc = p.waitFor();
            if (rc != 0) {
                throw new AssertionError(
                    "zeb_c_render failed (" + rc + "): " + Files.readString(dir.resolve("log")));
            }
            return Files.readAllBytes(out);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError(e);
        } finally {
            if (dir != null) {
                for (File f : dir.toFile().listFiles()) f.delete();
                dir.toFile().delete();
            }
        }
    }
}
