// A font: a face family, a weight and a size in points. The system font is Inter in its nine
// weights; named fonts map to faces through one table (the LCD faces to DSEG, any other name
// to the system font). Faces are found through fontconfig when text is laid out.
#pragma once

#include <string>
#include <string_view>

namespace plat {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

class Font {
public:
    Font() = default;
    static Font systemFont(double size, FontWeight weight = FontWeight::regular);
    static Font boldSystemFont(double size) { return systemFont(size, FontWeight::bold); }
    // The face of a named font at a size ("DB LCD Temp", "Dot Matrix", "dotmatrix", ...).
    static Font named(std::string_view name, double size);

    // The same face at another size.
    Font withSize(double size) const;

    const std::string& name() const { return name_; }
    const std::string& family() const { return family_; }
    FontWeight weight() const { return weight_; }
    double size() const { return size_; }
    bool isSystemFont() const { return system_; }
    // CSS-style weight number (100..900).
    int weightValue() const;

    // Metrics of the face at its size, in points (measured once per face and size).
    double ascender() const;
    double descender() const;  // below the baseline, positive
    double lineHeight() const;

    friend bool operator==(const Font&, const Font&) = default;

private:
    std::string name_ = "System";
    std::string family_ = "Inter";
    FontWeight weight_ = FontWeight::regular;
    double size_ = 12.0;
    bool system_ = true;
};

}  // namespace plat
