// What the layered render keeps across renders at the working size, apart from the engine's
// header so that the layers above the engine never see the blur layer's types.
#pragma once

#include <opencv2/core.hpp>

#include "blur/layered_fields.h"

namespace zeb {

struct LayeredState {
    ApertureTaps taps;
    cv::Mat radius;  // signed radius
    LayeredFields fields;
};

}  // namespace zeb
