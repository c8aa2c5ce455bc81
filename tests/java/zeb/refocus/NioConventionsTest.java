package zeb.refocus;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static zeb.refocus.Aloe.HEIGHT;
import static zeb.refocus.Aloe.WIDTH;

import java.nio.ByteBuffer;
import java.util.Arrays;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * Buffers as Android's ByteBuffer APIs use them: the bytes from the position to the limit are
 * read or written, and position and limit are left as they were.
 */
public class NioConventionsTest {
    private static final int RGBA_BYTES = 4 * WIDTH * HEIGHT;
    private static final byte FILL = (byte) 0x5A;
    private RefocusEngine engine;
    private byte[] photo;
    private byte[] expected;

    @Before
    public void render() {
        engine =
            new RefocusEngine(Aloe.CAPACITY_WIDTH, Aloe.CAPACITY_HEIGHT, RefocusEngine.Device.ANY);
        photo = Aloe.photoRgba();
        expected = preview(
            ImageBuffer.packed(Aloe.direct(photo), PixelFormat.RGBA, WIDTH, HEIGHT));
    }

    @After
    public void close() {
        engine.close();
    }

    private byte[] preview(ImageBuffer image) {
        engine.setImage(image, ImageBuffer.gray(Aloe.depth(), WIDTH, HEIGHT));
        ByteBuffer out = ByteBuffer.allocateDirect(RGBA_BYTES);
        engine.renderPreview(640, 500, 2f, out, PixelFormat.RGBA);
        return Aloe.bytes(out, RGBA_BYTES);
    }

    // `bytes` placed in a filled buffer from `offset` on, position and limit around them.
    private static ByteBuffer within(byte[] bytes, int offset, int spare) {
        ByteBuffer b = ByteBuffer.allocateDirect(offset + bytes.length + spare);
        byte[] fill = new byte[b.capacity()];
        Arrays.fill(fill, FILL);
        b.put(fill).clear();
        b.position(offset);
        b.put(bytes);
        b.position(offset).limit(offset + bytes.length);
        return b;
    }

    @Test
    public void aPhotographIsReadFromThePositionToTheLimit() {
        ByteBuffer data = within(photo, 1000, 777);
        assertArrayEquals(
            expected, preview(ImageBuffer.packed(data, PixelFormat.RGBA, WIDTH, HEIGHT)));
        assertEquals(1000, data.position());
        assertEquals(1000 + photo.length, data.limit());
        // Bytes beyond the limit are not the photograph's: one short is refused.
        data.limit(data.limit() - 1);
        RefocusException e = org.junit.Assert.assertThrows(RefocusException.class,
            () -> engine.setImage(ImageBuffer.packed(data, PixelFormat.RGBA, WIDTH, HEIGHT),
                ImageBuffer.gray(Aloe.depth(), WIDTH, HEIGHT)));
        assertEquals(RefocusException.INVALID_ARGUMENT, e.getStatus());
    }

    @Test
    public void aPictureIsWrittenFromThePositionUpToTheLimit() {
        preview(ImageBuffer.packed(Aloe.direct(photo), PixelFormat.RGBA, WIDTH, HEIGHT));
        byte[] filled = new byte[RGBA_BYTES];
        Arrays.fill(filled, FILL);
        ByteBuffer out = within(filled, 300, 200);
        RenderSize size = engine.renderPreview(640, 500, 2f, out, PixelFormat.RGBA);
        assertEquals(RGBA_BYTES, size.getByteCount());
        assertEquals(300, out.position());
        assertEquals(300 + RGBA_BYTES, out.limit());
        byte[] all = Aloe.bytes(out, out.capacity());
        assertArrayEquals(expected, Arrays.copyOfRange(all, 300, 300 + RGBA_BYTES));
        for (int i : new int[] {0, 299, 300 + RGBA_BYTES, all.length - 1}) {
            assertEquals("byte " + i, FILL, all[i]);
        }
        // Room up to the limit is what counts, not the capacity.
        out.limit(out.limit() - 1);
        RefocusException e = org.junit.Assert.assertThrows(RefocusException.class,
            () -> engine.renderPreview(640, 500, 2f, out, PixelFormat.RGBA));
        assertEquals(RefocusException.OUTPUT_TOO_SMALL, e.getStatus());
    }
}
