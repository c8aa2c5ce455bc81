#include "view_params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zeb::tools::view {

namespace {

constexpr char kTokenName[] = "t";

// The value as it may be echoed in a reason: short and printable.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, kMaxValueLength)) {
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (text.size() > kMaxValueLength) out += "...";
    return out;
}

std::string rangeText(double lo, double hi) {
    char text[64];
    std::snprintf(text, sizeof(text), "from %g to %g", lo, hi);
    return text;
}

// Digits with an optional leading minus and, when `decimals`, one point followed by 1 to 6
// digits.
bool plainNumber(const std::string& text, bool decimals) {
    if (text.empty() || text.size() > kMaxValueLength) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    size_t whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++whole;
    }
    if (whole == 0) return false;
    if (i == text.size()) return true;
    if (!decimals || text[i] != '.') return false;
    ++i;
    size_t fraction = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++fraction;
    }
    return i == text.size() && fraction >= 1 && fraction <= 6;
}

const std::string* single(const Query& query, const std::string& name) {
    const auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

bool readInt(const Query& query, const std::string& name, int lo, int hi, int& value,
             std::string& error, const std::string& range = std::string()) {
    const std::string* text = single(query, name);
    if (!text) return true;
    const auto v = parseInt(*text, lo, hi);
    if (!v) {
        error = name + " wants a whole number " + (range.empty() ? rangeText(lo, hi) : range) +
                ", got '" + shown(*text) + "'";
        return false;
    }
    value = *v;
    return true;
}

bool readDecimal(const Query& query, const std::string& name, float lo, float hi, float& value,
                 std::string& error) {
    const std::string* text = single(query, name);
    if (!text) return true;
    const auto v = parseDecimal(*text, lo, hi);
    if (!v) {
        error = name + " wants a number " + rangeText(lo, hi) + ", got '" + shown(*text) + "'";
        return false;
    }
    value = *v;
    return true;
}

}  // namespace

bool checkNames(const Query& query, const std::vector<std::string>& allowed, std::string& error) {
    for (auto it = query.begin(); it != query.end(); it = query.upper_bound(it->first)) {
        const std::string& name = it->first;
        bool known = name == kTokenName;
        for (const std::string& a : allowed) known = known || a == name;
        if (!known) {
            error = "unknown parameter '" + shown(name) + "'";
            return false;
        }
        if (query.count(name) > 1) {
            error = "parameter '" + shown(name) + "' given more than once";
            return false;
        }
    }
    return true;
}

std::optional<int> parseInt(const std::string& text, int lo, int hi) {
    if (!plainNumber(text, false)) return std::nullopt;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<float> parseDecimal(const std::string& text, float lo, float hi) {
    if (!plainNumber(text, true)) return std::nullopt;
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return static_cast<float>(v);
}

bool parseRender(const Query& query, int width, int height, RenderRequest& request,
                 std::string& error) {
    static const std::vector<std::string> names = {"x",     "y",         "f",          "w",
                                                   "blades", "rotation", "roundness", "highlights",
                                                   "range", "front",     "behind"};
    if (!checkNames(query, names, error)) return false;
    for (const char* required : {"x", "y"}) {
        if (!single(query, required)) {
            error = std::string("missing parameter '") + required + "'";
            return false;
        }
    }
    RenderRequest r;
    r.width = width;
    Lens& lens = r.lens;
    const bool ok =
        readInt(query, "x", 0, width - 1, r.x, error) &&
        readInt(query, "y", 0, height - 1, r.y, error) &&
        readDecimal(query, "f", kMinFNumber, kMaxFNumber, r.fNumber, error) &&
        readInt(query, "w", kMinWidth, kMaxWidth, r.width, error) &&
        readInt(query, "blades", ZEB_APERTURE_CIRCLE, ZEB_APERTURE_MAX_BLADES, lens.blades, error,
                "from 5 to 16, or 0 for a round iris") &&
        readDecimal(query, "rotation", -ZEB_APERTURE_MAX_ROTATION, ZEB_APERTURE_MAX_ROTATION,
                    lens.rotation, error) &&
        readDecimal(query, "roundness", 0.0f, 1.0f, lens.roundness, error) &&
        readDecimal(query, "highlights", 0.0f, ZEB_HIGHLIGHTS_MAX, lens.highlights, error) &&
        readDecimal(query, "range", 0.0f, ZEB_FOCUS_RANGE_MAX, lens.range, error) &&
        readDecimal(query, "front", 0.0f, ZEB_FOCUS_STRENGTH_MAX, lens.front, error) &&
        readDecimal(query, "behind", 0.0f, ZEB_FOCUS_STRENGTH_MAX, lens.behind, error);
    if (!ok) return false;
    if (lens.blades != ZEB_APERTURE_CIRCLE && lens.blades < ZEB_APERTURE_MIN_BLADES) {
        error = "blades wants a whole number from 5 to 16, or 0 for a round iris, got '" +
                std::to_string(lens.blades) + "'";
        return false;
    }
    request = r;
    return true;
}

bool parseWidth(const Query& query, int photoWidth, int& width, std::string& error) {
    if (!checkNames(query, {"w"}, error)) return false;
    width = photoWidth;
    return readInt(query, "w", kMinWidth, kMaxWidth, width, error);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace zeb::tools::view
