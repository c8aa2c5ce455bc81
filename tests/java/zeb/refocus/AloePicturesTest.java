package zeb.refocus;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static zeb.refocus.Aloe.HEIGHT;
import static zeb.refocus.Aloe.WIDTH;

import java.nio.ByteBuffer;
import java.util.Arrays;
import org.junit.After;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Renders of the aloe photograph through the binding, against the photograph and the C interface.
 */
public class AloePicturesTest {
    private static byte[] photo;
    private static byte[] depth;
    private RefocusEngine engine;

    @BeforeClass
    public static void readAloe() {
        photo = Aloe.photoRgba();
        depth = Aloe.depth();
    }

    @Before
    public void setImage() {
        engine =
            new RefocusEngine(Aloe.CAPACITY_WIDTH, Aloe.CAPACITY_HEIGHT, RefocusEngine.Device.ANY);
        engine.setImage(ImageBuffer.packed(Aloe.direct(photo), PixelFormat.RGBA, WIDTH, HEIGHT),
            ImageBuffer.gray(depth, WIDTH, HEIGHT));
    }

    @After
    public void close() {
        engine.close();
    }

    @Test
    public void fNumber16ReturnsThePhotographByteForByte() {
        RenderSize size = engine.previewSize(PixelFormat.RGBA);
        assertEquals(new RenderSize(WIDTH, HEIGHT, 4 * WIDTH * HEIGHT), size);
        ByteBuffer out = ByteBuffer.allocateDirect(size.getByteCount());
        assertEquals(size, engine.renderPreview(640, 500, 16f, out, PixelFormat.RGBA));
        assertArrayEquals(photo, Aloe.bytes(out, size.getByteCount()));
    }

    @Test
    public void fNumber2MatchesTheCInterfaceInEveryOutputFormat() {
        final int yuvBytes = WIDTH * HEIGHT * 3 / 2;
        Object[][] cases = {
            {PixelFormat.RGBA, 4 * WIDTH * HEIGHT},
            {PixelFormat.BGRA, 4 * WIDTH * HEIGHT},
            {PixelFormat.NV21, yuvBytes},
            {PixelFormat.I420, yuvBytes},
            {PixelFormat.YV12, yuvBytes},
        };
        for (Object[] c : cases) {
            PixelFormat format = (PixelFormat) c[0];
            RenderSize size = new RenderSize(WIDTH, HEIGHT, (Integer) c[1]);
            assertEquals(format.name(), size, engine.previewSize(format));
            // One spare byte past the picture shows that nothing is written beyond it.
            ByteBuffer out = ByteBuffer.allocateDirect(size.getByteCount() + 1);
            out.put(size.getByteCount(), (byte) 0x5A);
            assertEquals(format.name(), size, engine.renderPreview(640, 500, 2f, out, format));
            byte[] picture = Aloe.bytes(out, size.getByteCount());
            assertArrayEquals(format.name(),
                CInterface.preview(photo, WIDTH, HEIGHT, depth, 640, 500, 2f, format), picture);
            assertEquals(format.name(), (byte) 0x5A, out.get(size.getByteCount()));
            if (format == PixelFormat.RGBA) {
                assertFalse(Arrays.equals(photo, picture));
            }
        }
    }

    @Test
    public void saveAtTwiceTheSizeMatchesTheCInterface() {
        byte[] big = Aloe.doubled(photo, WIDTH, HEIGHT);
        ImageBuffer save =
            ImageBuffer.packed(Aloe.direct(big), PixelFormat.RGBA, 2 * WIDTH, 2 * HEIGHT);
        RenderSize expected = new RenderSize(2 * WIDTH, 2 * HEIGHT, 16 * WIDTH * HEIGHT);
        assertEquals(expected, engine.saveSize(save, PixelFormat.RGBA));
        ByteBuffer out = ByteBuffer.allocateDirect(expected.getByteCount());
        assertEquals(expected, engine.renderSave(save, 1280, 1000, 2f, out, PixelFormat.RGBA));
        assertArrayEquals(CInterface.save(photo, WIDTH, HEIGHT, depth, big, 2 * WIDTH, 2 * HEIGHT,
                              1280, 1000, 2f, PixelFormat.RGBA),
            Aloe.bytes(out, expected.getByteCount()));
        // Later previews render from the save photograph.
        assertEquals(expected, engine.previewSize(PixelFormat.RGBA));
    }
}
