// The application's packed records as the engine's image descriptions.
#pragma once

#include "zeb/engine.h"
#include "zeb/image_buf.h"

namespace zeb {

// True for a record with pixels and a positive size.
bool validRecord(const zeb_img_buf* buf);

// The record's buffer at width x height as a zeb_image of packed planes. The record interface
// trusts the application to hold the bytes the layout covers, so each plane claims exactly that.
zeb_image recordImage(const zeb_img_buf& buf, int width, int height);

}  // namespace zeb
