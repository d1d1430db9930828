// The car-centre list and the car-centre stand. Part of the record generator (see main.cpp):
// every byte follows from a fixed seed.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "city_assets.hpp"
#include "record_gen.hpp"

namespace record_gen {
// Returns two constant JSON texts, a list of five garages with position and yaw, and the geometry
// of the stand as finishes, profiles and strokes. Neither function takes input, draws a random
// number or touches shared state, so they can be called in any order and return the same bytes
// each time. The list is one literal with LF line ends, while the stand is kept as a table of
// lines that a loop joins with CR LF. Nothing parses or checks either text here, so an edit has to
// keep the JSON valid by hand.
std::string make_car_centers() {
  // Numbers stand as finished text, so their digits don't depend on how a float is formatted. Yaw
  // is in radians: -1.5707963267948966 is minus a quarter turn.
  return "[\n"
         "  {\"id\": \"squareGarage\", \"at\": [42, -24], \"yaw\": -1.5707963267948966},\n"
         "  {\"id\": \"alphaGarage\", \"at\": [-37, -151], \"yaw\": 0},\n"
         "  {\"id\": \"betaGarage\", \"at\": [-269, 184], \"yaw\": 1.5},\n"
         "  {\"id\": \"deltaGarage\", \"at\": [32.75753869933855, -3348.3393767190237], \"yaw\": 1.6840436057513541},\n"
         "  {\"id\": \"kappaGarage\", \"at\": [820.3299653350003, 1895.513098823663], \"yaw\": 3.061550128029534}\n"
         "]\n";
}

// The car-centre stand: a turned column about 3.5 units tall. Profiles 0
// to 9 stack up the axis from the base disc to the cap closing at 3.469;
// 10 and 11 are four knobs around the base, 12 to 14 four discs facing
// outward near the top. Strokes are the tubes and the lit outlines on the
// four faces. CR LF line ends.
std::string make_stand() {
  // A "finish" is a zero-based index into the seven finishes, so inserting one in the middle
  // shifts the colours of what follows. Each ring is [radius, height], and a radius of 0 closes
  // the shape on the axis. Neighbouring parts overlap slightly to leave no gap: profile 1 starts
  // at 0.159, just under the base top at 0.16. With "front" the second ring value runs outward:
  // 0.645 + 0.032 puts a face at 0.677, and the face strokes sit just before it at 0.678 to 0.681.
  // A stroke forms a closed loop by repeating its first point at the end.
  const char* lines[] = {
      "{",
      "  \"finishes\": [",
      R"(    {"color": [0.38, 0.39, 0.36], "metallic": 0, "roughness": 0.89},)",
      R"(    {"color": [0.075, 0.12, 0.13], "metallic": 0.51, "roughness": 0.43},)",
      R"(    {"color": [0.09, 0.37, 0.34], "metallic": 0.34, "roughness": 0.31},)",
      R"(    {"color": [0.66, 0.62, 0.50], "metallic": 0.74, "roughness": 0.34},)",
      R"(    {"color": [0.025, 0.09, 0.095], "metallic": 0.20, "roughness": 0.24},)",
      R"(    {"color": [0.29, 0.93, 0.77], "metallic": 0.08, "roughness": 0.28, "emissive": [0.07, 0.68, 0.44]},)",
      R"(    {"color": [0.87, 1, 0.97], "metallic": 0, "roughness": 0.28, "emissive": [0.61, 1.12, 0.91]})",
      "  ],",
      "  \"profiles\": [",
      R"(    {"finish": 0, "sides": 12, "rings": [[0, 0], [0.72, 0], [0.72, 0.1], [0.66, 0.16], [0, 0.16]]},)",
      R"(    {"finish": 1, "sides": 16, "rings": [[0.59, 0.159], [0.59, 0.22], [0.52, 0.28], [0.46, 0.36], [0.4, 0.42], [0.33, 0.47], [0.3, 0.49]]},)",
      R"(    {"finish": 3, "sides": 24, "rings": [[0.26, 0.394], [0.29, 0.41], [0.29, 0.43], [0.25, 0.444]]},)",
      R"(    {"finish": 2, "sides": 12, "rings": [[0.23, 0.433], [0.245, 0.53], [0.206, 1.05], [0.172, 2.38], [0.195, 2.51], [0.24, 2.58]]},)",
      R"(    {"finish": 1, "sides": 16, "rings": [[0.2, 2.39], [0.34, 2.45], [0.5, 2.53], [0.5, 2.6], [0.42, 2.65], [0.3, 2.68]]},)",
      R"(    {"finish": 3, "sides": 24, "rings": [[0.21, 2.514], [0.237, 2.53], [0.237, 2.545], [0.215, 2.56]]},)",
      R"(    {"finish": 2, "sides": 32, "rings": [[0.3, 2.626], [0.45, 2.68], [0.56, 2.76], [0.623, 2.88], [0.623, 3.12], [0.58, 3.22], [0.52, 3.28], [0.47, 3.31]]},)",
      R"(    {"finish": 1, "sides": 32, "rings": [[0.548, 3.299], [0.548, 3.33], [0.5, 3.37], [0.42, 3.41], [0.3, 3.44], [0.18, 3.46], [0.08, 3.468], [0, 3.469]]},)",
      R"(    {"finish": 3, "sides": 32, "rings": [[0.55, 3.317], [0.565, 3.33], [0.565, 3.36], [0.55, 3.375]]},)",
      R"(    {"finish": 5, "sides": 32, "rings": [[0.566, 3.337], [0.576, 3.343], [0.576, 3.356], [0.566, 3.362]]},)",
      R"(    {"finish": 1, "sides": 16, "repeat": 4, "at": [0.365, 0.21, 0.365], "rings": [[0, 0], [0.072, 0], [0.072, 0.014], [0.05, 0.022]]},)",
      R"(    {"finish": 3, "sides": 6, "repeat": 4, "at": [0.365, 0.227, 0.365], "rings": [[0.052, 0], [0.052, 0.02], [0.04, 0.034], [0.024, 0.043], [0, 0.046]]},)",
      R"(    {"finish": 1, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.48], "rings": [[0.2, 0], [0.3, 0.04], [0.337, 0.1], [0.337, 0.16], [0.3, 0.18]]},)",
      R"(    {"finish": 3, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.645], "rings": [[0.303, 0], [0.303, 0.02], [0.29, 0.028], [0.27, 0.032], [0, 0.032]]},)",
      R"(    {"finish": 4, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.659], "rings": [[0.279, 0], [0.279, 0.012], [0, 0.012]]})",
      "  ],",
      "  \"strokes\": [",
      R"(    {"finish": 1, "repeat": 4, "radius": 0.027, "points": [[0.131, 0.56, 0.185], [0.14, 1.0, 0.2], [0.135, 1.6, 0.19], [0.128, 2.1, 0.17], [0.125, 2.414, 0.158]]},)",
      R"(    {"finish": 3, "repeat": 4, "radius": 0.011, "points": [[-0.085, 0.68, 0.208], [0.085, 0.68, 0.208], [0.1, 0.8, 0.21], [0.085, 0.92, 0.208], [-0.085, 0.92, 0.208], [-0.1, 0.8, 0.21], [-0.085, 0.68, 0.208]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.015, "points": [[0, 1.48, 0.202], [0, 1.87, 0.192]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.011, "points": [[-0.07, 3.181, 0.678], [0.07, 3.181, 0.678]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.019, "points": [[-0.208, 2.9, 0.681], [0, 2.9, 0.681], [0.208, 2.9, 0.681], [0.22, 2.96, 0.681], [0.2, 3.03, 0.681], [0.15, 3.085, 0.681], [0.07, 3.112, 0.681], [0, 3.117, 0.681], [-0.07, 3.112, 0.681], [-0.15, 3.085, 0.681], [-0.2, 3.03, 0.681], [-0.22, 2.96, 0.681], [-0.208, 2.9, 0.681]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.013, "points": [[-0.136, 3.016, 0.68], [0.136, 3.016, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.016, "points": [[-0.181, 2.963, 0.68], [-0.125, 2.949, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.016, "points": [[0.181, 2.963, 0.68], [0.125, 2.949, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.022, "points": [[-0.166, 2.895, 0.681], [-0.166, 2.864, 0.681]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.022, "points": [[0.166, 2.895, 0.681], [0.166, 2.864, 0.681]]})",
      "  ]",
      "}",
  };
  // The table entries carry no line ends of their own. The last entry of each JSON list has no
  // trailing comma, so appending one means adding a comma to the entry before it.
  std::string out;
  // Every line gets CR LF, the closing brace included, so the text ends with a line break.
  for (const char* l : lines) out.append(l).append("\r\n");
  return out;
}

}  // namespace record_gen
