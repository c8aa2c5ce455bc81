// Renders the built-in scene of zeb-refocus through the Java binding: the photograph and depth
// map that `zeb-refocus demo --out-dir SCENE_DIR` writes, at the same focus points and f-numbers
// as the program's own pictures and its five-bladed iris, into PNG files in OUT_DIR (made when
// missing). The JDK's libjsig goes first, so that the JVM keeps its signal handlers when an
// OpenCL driver installs its own:
//
//   LD_PRELOAD=<JDK>/lib/libjsig.so java -Djava.library.path=<lib dir> \
//       -cp zebrefocus.jar:zebrefocus-scene.jar RefocusScene SCENE_DIR OUT_DIR
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Paths;
import javax.imageio.ImageIO;
import zeb.refocus.ImageBuffer;
import zeb.refocus.PixelFormat;
import zeb.refocus.RefocusEngine;
import zeb.refocus.RefocusException;

public final class RefocusScene {
    private RefocusScene() {}

    // The program's renders: file, focus point in fractions of the picture, f-number.
    private static final Object[][] RENDERS = {
        {"subject_f1.0.png", 0.43, 0.44, 1.0f},
        {"subject_f2.0.png", 0.43, 0.44, 2.0f},
        {"background_f1.4.png", 0.90, 0.12, 1.4f},
        {"foreground_f2.8.png", 0.14, 0.86, 2.8f},
        {"subject_f16.png", 0.43, 0.44, 16.0f},
    };

    private static BufferedImage read(File file) throws IOException {
        BufferedImage image = ImageIO.read(file);
        if (image == null)
            throw new IOException("cannot read " + file);
        return image;
    }

    // Renders `r` into `out` and writes it to `file` as PNG.
    private static void render(RefocusEngine engine, Object[] r, ByteBuffer out, int w, int h,
        File file) throws IOException {
        int x = (int) ((Double) r[1] * w);
        int y = (int) ((Double) r[2] * h);
        long start = System.nanoTime();
        engine.renderPreview(x, y, (Float) r[3], out, PixelFormat.RGBA);
        long ms = (System.nanoTime() - start) / 1_000_000;
        int[] rgb = new int[w * h];
        for (int i = 0; i < rgb.length; ++i) {
            rgb[i] = (out.get(4 * i) & 0xFF) << 16 | (out.get(4 * i + 1) & 0xFF) << 8
                | (out.get(4 * i + 2) & 0xFF);
        }
        BufferedImage picture = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        picture.setRGB(0, 0, w, h, rgb, 0, w);
        if (!ImageIO.write(picture, "png", file)) {
            throw new IOException("cannot write " + file);
        }
        System.out.printf("wrote %s  focus (%d, %d) f/%.1f  %d ms%n", file, x, y, r[3], ms);
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: RefocusScene SCENE_DIR OUT_DIR");
            System.exit(2);
        }
        Files.createDirectories(Paths.get(args[1]));
        BufferedImage photo = read(new File(args[0], "scene_photo.jpg"));
        BufferedImage depthImage = read(new File(args[0], "scene_depth.png"));
        int w = photo.getWidth();
        int h = photo.getHeight();
        int[] argb = photo.getRGB(0, 0, w, h, null, 0, w);
        ByteBuffer rgba = ByteBuffer.allocateDirect(4 * w * h);
        for (int p : argb) {
            rgba.put((byte) (p >> 16)).put((byte) (p >> 8)).put((byte) p).put((byte) 0xFF);
        }
        // The engine reads from the position to the limit.
        rgba.flip();
        int dw = depthImage.getWidth();
        int dh = depthImage.getHeight();
        byte[] depth = new byte[dw * dh];
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                depth[y * dw + x] = (byte) depthImage.getRaster().getSample(x, y, 0);
            }
        }

        try (RefocusEngine engine = new RefocusEngine()) {
            System.out.println(
                "zebrefocus " + RefocusEngine.version() + " on " + engine.engineInUse());
            engine.setImage(
                ImageBuffer.packed(rgba, PixelFormat.RGBA, w, h), ImageBuffer.gray(depth, dw, dh));
            ByteBuffer out =
                ByteBuffer.allocateDirect(engine.previewSize(PixelFormat.RGBA).getByteCount());
            for (Object[] r : RENDERS) {
                render(engine, r, out, w, h, new File(args[1], (String) r[0]));
            }
            // The chart through an iris of five blades turned by 18 degrees.
            engine.setAperture(5, 18f, 0f);
            render(engine, RENDERS[0], out, w, h, new File(args[1], "subject_f1.0_5_blades.png"));
            engine.setAperture(RefocusEngine.APERTURE_DEFAULT_BLADES, 0f, 0f);
        } catch (RefocusException e) {
            System.err.println(e.getStatusName() + ": " + e.getMessage());
            System.exit(1);
        }
    }
}
