package zeb.refocus;

/**
 * Pixel layouts of packed images, with the library's format codes. All samples are 8-bit; the
 * 4:2:0 layouts need an even width and height.
 */
public enum PixelFormat {
    /** One channel; the layout of depth maps. */
    GRAY(16),
    /** R, G, B. */
    RGB(17),
    /** B, G, R. */
    BGR(18),
    /** R, G, B, A: the byte order of {@code Bitmap.Config.ARGB_8888} in memory. */
    RGBA(19),
    /** B, G, R, A. */
    BGRA(20),
    /** Y plane, then interleaved U, V. */
    NV12(21),
    /** Y plane, then interleaved V, U: the camera's {@code ImageFormat.NV21}. */
    NV21(22),
    /** Y plane, U plane, V plane. */
    I420(23),
    /** Y plane, V plane, U plane: {@code ImageFormat.YV12} without row padding. */
    YV12(24);

    final int code;

    PixelFormat(int code) {
        this.code = code;
    }

    /** The library's code of this layout. */
    public int code() {
        return code;
    }
}
