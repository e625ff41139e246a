#include "game_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace dunemill::ingame {

namespace {

namespace fs = std::filesystem;

// The palette: five families of 48 shades each, from dark to full, then
// indices 240..255 in the unrendered colour (255 is the renderer's
// transparent index).
constexpr int kShades = 48;
constexpr int kFamilies = 5;
enum Family { kGreen, kGrey, kBlue, kYellow, kMagenta };
constexpr std::array<std::array<double, 3>, kFamilies> kFull = {{
    {70, 185, 45},   // ground
    {195, 195, 190}, // rock
    {75, 125, 250},  // sky
    {250, 200, 0},   // hint
    {250, 0, 250},   // unrendered
}};
constexpr double kDarkest = 0.22;  // the first shade's share of the full colour

using Rgb = std::array<uint8_t, 3>;
using Palette = std::array<Rgb, 256>;

double Brightness(int shade) { return kDarkest + (1.0 - kDarkest) * shade / (kShades - 1); }

int Index(Family family, int shade) { return family * kShades + std::clamp(shade, 0, kShades - 1); }

Palette MakePalette() {
  Palette palette{};
  for (int index = 0; index < 256; ++index) {
    const int family = index < kFamilies * kShades ? index / kShades : kMagenta;
    const double v = Brightness(index < kFamilies * kShades ? index % kShades : kShades - 1);
    for (int c = 0; c < 3; ++c) {
      palette[static_cast<size_t>(index)][static_cast<size_t>(c)] =
          static_cast<uint8_t>(std::lround(kFull[static_cast<size_t>(family)][static_cast<size_t>(c)] * v));
    }
  }
  return palette;
}

// The shade of `family` at `shade` under light row `row` (0 brightest, 63
// darkest; an unlit level is drawn at row 63, so that row still shows every
// colour at a little under half its strength).
int LitIndex(int index, int row) {
  if (index >= kFamilies * kShades) return index;
  const double factor = 1.4 - 0.95 * row / 63.0;
  const double v = Brightness(index % kShades) * factor;
  const int shade = static_cast<int>(std::lround((v - kDarkest) / (1.0 - kDarkest) * (kShades - 1)));
  return Index(static_cast<Family>(index / kShades), shade);
}

struct Picture {
  int width;
  int height;
  std::vector<uint8_t> pixels;  // palette indices, top row first
};

void Save(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, unsigned value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

// An 8-bit run-length PCX with the palette at its end.
std::string Pcx(const Picture& picture, const Palette& palette) {
  std::string out;
  out += static_cast<char>(10);  // manufacturer
  out += static_cast<char>(5);   // version
  out += static_cast<char>(1);   // run-length encoding
  out += static_cast<char>(8);   // bits a pixel
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(picture.width - 1));
  Put16(out, static_cast<unsigned>(picture.height - 1));
  Put16(out, 72);
  Put16(out, 72);
  out.append(48, '\0');
  out += '\0';                                      // reserved
  out += static_cast<char>(1);                      // one colour plane
  Put16(out, static_cast<unsigned>(picture.width)); // bytes a line
  Put16(out, 1);                                    // palette type
  out.append(58, '\0');
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* line = &picture.pixels[static_cast<size_t>(y * picture.width)];
    for (int x = 0; x < picture.width;) {
      int run = 1;
      while (x + run < picture.width && run < 63 && line[x + run] == line[x]) ++run;
      if (run > 1 || line[x] >= 0xc0) out += static_cast<char>(0xc0 | run);
      out += static_cast<char>(line[x]);
      x += run;
    }
  }
  out += static_cast<char>(0x0c);
  for (const Rgb& rgb : palette) out.append(reinterpret_cast<const char*>(rgb.data()), 3);
  return out;
}

// A 24-bit uncompressed TGA, top row first.
std::string Tga(const Picture& picture, const Palette& palette) {
  std::string out(2, '\0');
  out += static_cast<char>(2);  // true colour, uncompressed
  out.append(9, '\0');          // no colour map, origin 0 0
  Put16(out, static_cast<unsigned>(picture.width));
  Put16(out, static_cast<unsigned>(picture.height));
  out += static_cast<char>(24);
  out += static_cast<char>(0x20);  // top row first
  for (const uint8_t index : picture.pixels) {
    const Rgb& rgb = palette[index];
    out += static_cast<char>(rgb[2]);
    out += static_cast<char>(rgb[1]);
    out += static_cast<char>(rgb[0]);
  }
  return out;
}

// A little deterministic noise: the same texture name always gives the same texture.
uint32_t Hash(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (const char ch : text) hash = (hash ^ static_cast<uint8_t>(ch)) * 16777619u;
  return hash;
}

struct Noise {
  uint32_t state;
  int Next(int range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
  }
};

// A 64 x 64 texture in the role's family: speckled ground, rock in bands,
// plain sky, hint in stripes.
Picture TextureImage(const TextureUse& texture) {
  constexpr int kSize = 64;
  Picture picture{kSize, kSize, std::vector<uint8_t>(kSize * kSize)};
  Noise noise{Hash(texture.name)};
  for (int y = 0; y < kSize; ++y) {
    const int band = noise.Next(5);
    for (int x = 0; x < kSize; ++x) {
      uint8_t& pixel = picture.pixels[static_cast<size_t>(y * kSize + x)];
      switch (texture.role) {
        case Role::kGround: pixel = static_cast<uint8_t>(Index(kGreen, 30 + noise.Next(9))); break;
        case Role::kRock: pixel = static_cast<uint8_t>(Index(kGrey, 26 + 2 * ((y / 8) % 3) + band)); break;
        case Role::kSky: pixel = static_cast<uint8_t>(Index(kBlue, 36 + noise.Next(4))); break;
        case Role::kHint: pixel = static_cast<uint8_t>(Index(kYellow, ((x + y) / 8) % 2 ? 40 : 30)); break;
      }
    }
  }
  return picture;
}

Picture Half(const Picture& picture) {
  Picture half{picture.width / 2, picture.height / 2, {}};
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      half.pixels.push_back(picture.pixels[static_cast<size_t>(2 * y * picture.width + 2 * x)]);
    }
  }
  return half;
}

// A .wal: a 100-byte header, then the picture and three mip levels.
std::string Wal(const TextureUse& texture) {
  const Picture full = TextureImage(texture);
  std::array<Picture, 4> mips = {full, Half(full), Half(Half(full)), Half(Half(Half(full)))};
  std::string out(texture.name.substr(0, 31));
  out.resize(32, '\0');
  Put32(out, static_cast<unsigned>(full.width));
  Put32(out, static_cast<unsigned>(full.height));
  unsigned offset = 100;
  for (const Picture& mip : mips) {
    Put32(out, offset);
    offset += static_cast<unsigned>(mip.pixels.size());
  }
  out.append(32, '\0');  // no animation
  Put32(out, 0);         // flags
  Put32(out, 0);         // contents
  Put32(out, 0);         // value
  for (const Picture& mip : mips) out.append(mip.pixels.begin(), mip.pixels.end());
  return out;
}

// One face of the sky box: blue, lighter towards the top, with faint
// streaks of cloud. The top face is light, the bottom one dark.
Picture SkyImage(const std::string& side) {
  constexpr int kSize = 256;
  Picture picture{kSize, kSize, std::vector<uint8_t>(kSize * kSize)};
  Noise noise{Hash(side)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int shade = side == "up" ? 44 : side == "dn" ? 18 : 46 - 26 * y / kSize;
      if (noise.Next(23) == 0) shade += 3;
      picture.pixels[static_cast<size_t>(y * kSize + x)] = static_cast<uint8_t>(Index(kBlue, shade));
    }
  }
  return picture;
}

}  // namespace

const char* RoleName(Role role) {
  switch (role) {
    case Role::kGround: return "ground";
    case Role::kRock: return "rock";
    case Role::kSky: return "sky";
    case Role::kHint: return "hint";
  }
  return "?";
}

const char* PixelClassName(PixelClass pixel) {
  switch (pixel) {
    case PixelClass::kGround: return "ground";
    case PixelClass::kRock: return "rock";
    case PixelClass::kSky: return "sky";
    case PixelClass::kHint: return "hint";
    case PixelClass::kUnrendered: return "unrendered";
    case PixelClass::kOther: return "other";
  }
  return "?";
}

PixelClass ClassOf(Role role) {
  switch (role) {
    case Role::kGround: return PixelClass::kGround;
    case Role::kRock: return PixelClass::kRock;
    case Role::kSky: return PixelClass::kSky;
    case Role::kHint: return PixelClass::kHint;
  }
  return PixelClass::kOther;
}

PixelClass ClassifyColour(uint8_t red, uint8_t green, uint8_t blue) {
  const int r = red, g = green, b = blue;
  const int high = std::max({r, g, b});
  const int low = std::min({r, g, b});
  if (high < 12) return PixelClass::kOther;
  const int chroma = high - low;
  if (chroma * 5 < high) return PixelClass::kRock;
  double hue = 0;  // degrees
  if (high == r) {
    hue = 60.0 * (g - b) / chroma;
  } else if (high == g) {
    hue = 60.0 * (b - r) / chroma + 120.0;
  } else {
    hue = 60.0 * (r - g) / chroma + 240.0;
  }
  if (hue < 0) hue += 360.0;
  if (hue >= 25 && hue < 70) return PixelClass::kHint;
  if (hue >= 75 && hue < 170) return PixelClass::kGround;
  if (hue >= 190 && hue < 260) return PixelClass::kSky;
  if (hue >= 280 && hue < 330) return PixelClass::kUnrendered;
  return PixelClass::kOther;
}

int UnrenderedIndex() { return Index(kMagenta, kShades - 1); }

std::array<uint8_t, 3> UnrenderedColour() { return MakePalette()[static_cast<size_t>(UnrenderedIndex())]; }

std::vector<std::array<uint8_t, 3>> ShownColours(const TextureUse& texture, int row) {
  const Palette palette = MakePalette();
  std::vector<uint8_t> indices = TextureImage(texture).pixels;
  if (texture.role == Role::kSky) {
    for (const char* side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
      const std::vector<uint8_t> sky = SkyImage(side).pixels;
      indices.insert(indices.end(), sky.begin(), sky.end());
    }
  }
  std::array<bool, 256> seen{};
  std::vector<std::array<uint8_t, 3>> colours;
  for (const uint8_t index : indices) {
    const int lit = LitIndex(index, row);
    if (seen[static_cast<size_t>(lit)]) continue;
    seen[static_cast<size_t>(lit)] = true;
    colours.push_back(palette[static_cast<size_t>(lit)]);
  }
  return colours;
}

void WriteGameData(const fs::path& baseq2, const std::vector<TextureUse>& textures) {
  const Palette palette = MakePalette();

  // pics/colormap.pcx: 64 rows of light, then the 256 x 256 blend table
  // (nothing here is translucent: the blend keeps what is behind).
  Picture colormap{256, 320, std::vector<uint8_t>(256 * 320)};
  for (int row = 0; row < 64; ++row) {
    for (int index = 0; index < 256; ++index) {
      colormap.pixels[static_cast<size_t>(row * 256 + index)] = static_cast<uint8_t>(LitIndex(index, row));
    }
  }
  for (int row = 0; row < 256; ++row) {
    for (int index = 0; index < 256; ++index) {
      colormap.pixels[static_cast<size_t>((64 + row) * 256 + index)] = static_cast<uint8_t>(index);
    }
  }
  Save(baseq2 / "pics/colormap.pcx", Pcx(colormap, palette));

  // pics/16to8.dat: every RGB565 colour to its nearest palette entry.
  std::string table(65536, '\0');
  for (unsigned c = 0; c < 65536; ++c) {
    const int r = static_cast<int>((c & 31) << 3), g = static_cast<int>(((c >> 5) & 63) << 2),
              b = static_cast<int>(((c >> 11) & 31) << 3);
    int best = 0, bestDistance = 1 << 30;
    for (int index = 0; index < 255; ++index) {
      const Rgb& p = palette[static_cast<size_t>(index)];
      const int distance = (p[0] - r) * (p[0] - r) + (p[1] - g) * (p[1] - g) + (p[2] - b) * (p[2] - b);
      if (distance < bestDistance) best = index, bestDistance = distance;
    }
    table[c] = static_cast<char>(best);
  }
  Save(baseq2 / "pics/16to8.dat", table);

  // A font and status bar of transparent pixels: nothing written over the view.
  Save(baseq2 / "pics/conchars.pcx", Pcx({128, 128, std::vector<uint8_t>(128 * 128, 255)}, palette));
  std::vector<std::string> pics = {"num_minus", "i_health", "w_blaster"};
  for (int digit = 0; digit < 10; ++digit) pics.push_back("num_" + std::to_string(digit));
  for (const std::string& pic : pics) {
    Save(baseq2 / ("pics/" + pic + ".pcx"), Pcx({24, 24, std::vector<uint8_t>(24 * 24, 255)}, palette));
  }

  for (const char* side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
    const Picture sky = SkyImage(side);
    Save(baseq2 / (std::string("env/unit1_") + side + ".pcx"), Pcx(sky, palette));
    Save(baseq2 / (std::string("env/unit1_") + side + ".tga"), Tga(sky, palette));
  }

  for (const TextureUse& texture : textures) {
    Save(baseq2 / ("textures/" + texture.name + ".wal"), Wal(texture));
  }
}

}  // namespace dunemill::ingame
