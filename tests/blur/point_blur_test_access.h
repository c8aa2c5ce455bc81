// Test access to the OpenCL handles of a PointBlur.
#pragma once

#include "blur/point_blur.h"

namespace zeb {

class PointBlurTestAccess {
  public:
    static cl_program program(const PointBlur& blur) { return blur.m_objects.program.get(); }
    static cl_device_id device(const PointBlur& blur) { return blur.m_device; }
    static const cv::Mat& maskTable(const PointBlur& blur) { return blur.m_mask_mat; }
};

}  // namespace zeb
