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

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            if (i + 2 >= text.size()) return false;
            const int hi = hexDigit(text[i + 1]);
            const int lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
    }
    return true;
}

}  // namespace

bool parseQuery(const std::string& target, Query& query, std::string& error) {
    query.clear();
    const size_t mark = target.find('?');
    if (mark == std::string::npos) return true;
    const std::string text = target.substr(mark + 1);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        const size_t eq = piece.find('=');
        std::string name;
        std::string value;
        if (piece.empty() || eq == std::string::npos || eq == 0 ||
            !decode(piece.substr(0, eq), name) || !decode(piece.substr(eq + 1), value)) {
            error = "malformed query near '" + shown(piece) + "'";
            return false;
        }
        query.emplace(name, value);
        start = end + 1;
    }
    return true;
}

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
    static const std::vector<std::string> names = {"x",      "y",        "f",         "w",
                                                   "blades", "rotation", "roundness", "highlights",
                                                   "range",  "front",    "behind",    "mode"};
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
    if (const std::string* mode = single(query, "mode")) {
        if (*mode == "classic") {
            lens.mode = kModeClassic;
        } else if (*mode == "layered" && kLayeredMode) {
            lens.mode = kModeLayered;
        } else {
            error = std::string("mode is one of ") +
                    (kLayeredMode ? "classic, layered" : "classic") + ", got '" + shown(*mode) +
                    "'";
            return false;
        }
    }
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

std::string modesJson() { return kLayeredMode ? "[\"classic\",\"layered\"]" : "[\"classic\"]"; }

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
