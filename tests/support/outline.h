// The outline of a bright shape seen from its centre: its reach along one ray per degree, and the
// harmonics of that reach, which tell a polygon's side count and the direction of its corners.
#pragma once

#include <cmath>
#include <complex>
#include <opencv2/core.hpp>
#include <vector>

namespace zeb::test {

class Outline {
  public:
    // The farthest sample above `threshold` along each ray from `centre`, up to `maxRadius`.
    Outline(const cv::Mat& grey, cv::Point2d centre, int threshold, double maxRadius)
        : m_reach(360, 0.0) {
        for (int a = 0; a < 360; ++a) {
            const double t = a * CV_PI / 180.0;
            for (double r = 0.0; r <= maxRadius; r += 0.25) {
                const int x = static_cast<int>(std::lround(centre.x + r * std::cos(t)));
                const int y = static_cast<int>(std::lround(centre.y + r * std::sin(t)));
                if (x < 0 || y < 0 || x >= grey.cols || y >= grey.rows) break;
                if (grey.at<uchar>(y, x) > threshold) m_reach[a] = r;
            }
        }
    }

    double reach(int degrees) const { return m_reach[((degrees % 360) + 360) % 360]; }

    double mean() const {
        double sum = 0.0;
        for (double r : m_reach) sum += r;
        return sum / 360.0;
    }

    // Amplitude of the k-th harmonic of the reach, in pixels.
    double harmonic(int k) const { return 2.0 * std::abs(coefficient(k)) / 360.0; }

    // The k-th harmonic beyond the mean with the largest amplitude among 2 ... kMax.
    int strongest(int kMax) const {
        int best = 2;
        for (int k = 3; k <= kMax; ++k) {
            if (harmonic(k) > harmonic(best)) best = k;
        }
        return best;
    }

    // Direction (degrees, 0 to 360 / k) in which the k-th harmonic peaks: a k-sided polygon's
    // corner.
    double peakDirection(int k) const {
        const double period = 360.0 / k;
        const double d = -std::arg(coefficient(k)) * 180.0 / CV_PI / k;
        return std::fmod(std::fmod(d, period) + period, period);
    }

  private:
    std::complex<double> coefficient(int k) const {
        std::complex<double> sum = 0;
        for (int a = 0; a < 360; ++a) sum += m_reach[a] * std::polar(1.0, -k * a * CV_PI / 180.0);
        return sum;
    }

    std::vector<double> m_reach;
};

// Distance between two directions of a k-fold pattern, in degrees (0 to 180 / k).
inline double directionError(double a, double b, int k) {
    const double period = 360.0 / k;
    const double d = std::fmod(std::fabs(a - b), period);
    return std::min(d, period - d);
}

}  // namespace zeb::test
