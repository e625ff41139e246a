// Reads a .map file and prints what the compilers' own arithmetic makes of
// its brushes: planes, sides as read and as written to the .bsp, for id's
// qbsp3 (double precision) and q2tool (single precision). For checking the
// model against the compilers' logs and .bsp files.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "budget/compiler_planes.h"

int main(int argc, char** argv) {
  using namespace dunemill;
  if (argc != 2) {
    std::cerr << "usage: map_counts MAP\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "map_counts: cannot read " << argv[1] << "\n";
    return 1;
  }
  CompilerPlanes qbsp3(Arithmetic::kDouble), q2tool(Arithmetic::kSingle);
  std::vector<std::array<MapPoint, 3>> faces;
  int depth = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "{") {
      ++depth;
      faces.clear();
    } else if (line == "}") {
      if (depth == 2 && !faces.empty()) {
        qbsp3.AddBrush(faces);
        q2tool.AddBrush(faces);
      }
      --depth;
      faces.clear();
    } else if (depth == 2 && line.rfind("( ", 0) == 0) {
      std::array<MapPoint, 3> f{};
      long long v[9];
      if (std::sscanf(line.c_str(), "( %lld %lld %lld ) ( %lld %lld %lld ) ( %lld %lld %lld )",
                      &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9) {
        continue;
      }
      for (int i = 0; i < 3; ++i) f[static_cast<size_t>(i)] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
      faces.push_back(f);
    }
  }
  for (const auto& [name, model] : {std::pair{"qbsp3", &qbsp3}, std::pair{"q2tool", &q2tool}}) {
    const CompilerCounts c = model->Counts();
    std::cout << name << ": brushes " << c.brushes << " planes " << c.mapPlanes << " read, " << c.planes << " mapsides "
              << c.mapSides << " bspsides " << c.bspSides << "\n";
  }
  return 0;
}
