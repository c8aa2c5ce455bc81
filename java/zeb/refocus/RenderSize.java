package zeb.refocus;

/** The size of a rendered picture: its pixels and the bytes it takes in a packed buffer. */
public final class RenderSize {
    private final int width;
    private final int height;
    private final int byteCount;

    RenderSize(int width, int height, int byteCount) {
        this.width = width;
        this.height = height;
        this.byteCount = byteCount;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    /** Bytes the render writes, the least capacity of the output buffer. */
    public int getByteCount() {
        return byteCount;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof RenderSize)) {
            return false;
        }
        RenderSize o = (RenderSize) other;
        return width == o.width && height == o.height && byteCount == o.byteCount;
    }

    @Override
    public int hashCode() {
        return (width * 31 + height) * 31 + byteCount;
    }

    @Override
    public String toString() {
        return width + " x " + height + " (" + byteCount + " bytes)";
    }
}
