// Strict reading of the viewer's request parameters: every name known, none repeated, every
// number in a plain decimal spelling within its range. A refusal names the parameter and why.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zeb/engine.h"

namespace zeb::tools::view {

// The render modes this library offers: classic always, layered where its header names it.
#ifdef ZEB_RENDER_LAYERED
constexpr bool kLayeredMode = true;
#else
constexpr bool kLayeredMode = false;
#endif
constexpr int kModeClassic = 0;
constexpr int kModeLayered = 1;

// Lens settings of a render, with the render mode; the defaults are the engine's built-in lens.
struct Lens {
    int blades = ZEB_APERTURE_DEFAULT_BLADES;  // 0 for a round iris
    float rotation = 0;
    float roundness = 0;
    float highlights = ZEB_HIGHLIGHTS_DEFAULT;
    float range = 0;  // depth codes kept sharp around the focus plane
    float front = 1;
    float behind = 1;
    int mode = kModeClassic;

    bool operator==(const Lens& o) const {
        return blades == o.blades && rotation == o.rotation && roundness == o.roundness &&
               highlights == o.highlights && range == o.range && front == o.front &&
               behind == o.behind && mode == o.mode;
    }
    bool operator!=(const Lens& o) const { return !(*this == o); }
};

// One render the page asks for: the focus in pixels of the photograph, and the width it is shown
// at (the render never exceeds the photograph's own size).
struct RenderRequest {
    int x = 0;
    int y = 0;
    float fNumber = 2.0f;
    int width = 0;
    Lens lens;
};

// The lowest and highest f-number the page offers.
constexpr float kMinFNumber = 1.0f;
constexpr float kMaxFNumber = 16.0f;
// Widths a picture may be asked for.
constexpr int kMinWidth = 16;
constexpr int kMaxWidth = 16384;
// The longest value any parameter may have.
constexpr size_t kMaxValueLength = 16;

// Query parameters as the server received them, decoded; a name may occur more than once.
using Query = std::multimap<std::string, std::string>;

// Reads the query of a request target ("/render?x=1&y=2"): pairs name=value separated by '&',
// percent-escapes and '+' decoded. A piece without '=', an empty piece or a broken escape is
// refused. Repeated names are all kept, for checkNames to refuse.
bool parseQuery(const std::string& target, Query& query, std::string& error);

// Checks that every name of `query` is in `allowed` (or is the token "t") and occurs once.
// On a refusal returns false with the reason in `error`.
bool checkNames(const Query& query, const std::vector<std::string>& allowed, std::string& error);

// A whole number from `lo` to `hi` ("-12", "400"; no sign "+", no spaces, no exponent).
std::optional<int> parseInt(const std::string& text, int lo, int hi);
// A decimal number from `lo` to `hi` ("2", "1.4", "-0.5"; at most 6 decimals, no exponent).
std::optional<float> parseDecimal(const std::string& text, float lo, float hi);

// Reads a render's parameters: x, y (required, within a width x height photograph), f, w, the
// lens (blades, rotation, roundness, highlights, range, front, behind) and the mode ("classic",
// or "layered" where the library has it), each optional with the defaults of RenderRequest (w:
// the photograph's width).
bool parseRender(const Query& query, int width, int height, RenderRequest& request,
                 std::string& error);

// Reads the optional width "w" of the plain photograph or the depth overlay.
bool parseWidth(const Query& query, int photoWidth, int& width, std::string& error);

// The names of the modes this library offers, as a JSON array.
std::string modesJson();

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace zeb::tools::view
