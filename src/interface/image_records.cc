#include "interface/image_records.h"

#include "pixels/image_layout.h"

namespace zeb {

bool validRecord(const zeb_img_buf* buf) {
    return buf != nullptr && buf->data != nullptr && buf->width > 0 && buf->height > 0;
}

zeb_image recordImage(const zeb_img_buf& buf, int width, int height) {
    return packedImage(buf.format, width, height, buf.data);
}

}  // namespace zeb
