// The district and world tile catalogs, with the world catalog's vehicle table. Part of the record generator (see main.cpp):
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
namespace {

// Builds the text of two JSON catalogs, one of district cells and one of world cells. Each catalog
// function walks a grid of cells, looks up the mesh file behind each chosen cell for its sizes,
// and appends one entry per cell; the world one then adds the fixture lists and one object per
// vehicle row. Every function that draws starts its own generator from a fixed seed, so adding or
// dropping a draw shifts the values drawn after it in that function. A cell without a usable mesh
// file ends the process, so a caller never gets a partial catalog.
std::string cell_name(const char* prefix, int x, int y) {
  return std::string(prefix) + std::to_string(x) + "-" + std::to_string(y) + ".ksp";
}

// The generated file's length and upload size. The random sizes are still
// drawn, so the numbers that follow them keep their values.
std::pair<std::uint64_t, std::uint64_t> file_sizes(const std::string& name) {
  // One test covers both failures: a missing file leaves the upload size empty, just as a file
  // whose upload size can't be told does.
  const auto file = kelvo::tools::city_assets::mesh_file(name);
  const auto upload = file ? kelvo::tools::city_assets::upload_bytes(*file) : std::nullopt;
  if (!upload) {
    std::fprintf(stderr, "kelvo_record_gen: no city asset for %s\n", name.c_str());
    std::exit(1);
  }
  return {file->size(), *upload};
}

// Sizes of one asset: the file, and its data once uploaded (never less).
std::pair<std::uint64_t, std::uint64_t> asset_sizes(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  // The second draw's upper bound is the first draw's result, so the two must stay in this order.
  // The upload size lands between 1.25 and 2.25 times the file size: 20000 bytes give 25000 to
  // 45000. Callers discard the pair and need only the draws.
  const auto bytes = static_cast<std::uint64_t>(rng.range(static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)));
  const auto upload = bytes + bytes / 4 + static_cast<std::uint64_t>(rng.range(0, static_cast<std::int64_t>(bytes)));
  return {bytes, upload};
}


// ---------------------------------------------------------------------------
// vehicle table (the world catalog's "vehicles")

struct VehicleRow {
  // Also the stem of each asset name of the car, such as sahand-v10-body.ksp, so a changed id
  // needs renamed mesh files.
  const char* id;
  const char* en;
  const char* fa;
  // Millimetres unless noted.
  int wheelbase, radius, width, height, length;
  // The wheelbase is in millimetres and is multiplied by 10 before the subtraction. For sahand,
  // 13085 - 24450 = -11365, a rear axle at -1.1365 m.
  int front_z;  // 1e-4 m; the rear z is front_z - wheelbase
  int front_half_track;  // 1e-4 m
  int rear_narrower;     // 1e-4 m, 0..180
  // Matched by position with TUNING_KEYS in vehicle_json, from mass to tireWidth; reordering one
  // without the other mislabels the values. A mass of 1151000 stands for 1151.
  std::array<int, 12> tuning;  // 1e-3 units
  // Only one side is stored; lamp_pair mirrors it, so x must be positive for the right lamp to
  // come first.
  std::array<int, 3> head, tail, signal_front, signal_rear;  // 1e-4 m, x > 0 (left lamp)
  // Written as headlampColor, not as a body colour: {100, 94, 78} stands for 1, 0.94, 0.78.
  std::array<int, 3> color;  // 1e-2
  int exhaust_radius;        // 1e-3 m
  // Selects the outlet's height, its distance from the tail and its direction together.
  bool angled_exhaust;
};

// The first row is the reference entry; the others are game data in the
// same ranges. Persian names use Persian digits; one holds a zero-width
// non-joiner (U+200C).
const VehicleRow VEHICLES[] = {
    {"sahand", "Sahand", "سهند", 2445, 298, 1684, 1453, 4292, 13085, 7285, 45,
     {1151000, 83000, 850, 144000, 190000, 7500, 580, 60, 7300, 7800, 860, 185},
     {7134, 7183, 18150}, {6968, 8039, -19637}, {7452, 7201, 16259}, {6971, 8241, -19556}, {100, 94, 78}, 23, false},
    {"pars", "Pars", "پارس", 2671, 317, 1808, 1638, 4559, 13870, 7740, 60,
     {1425000, 117000, 880, 202000, 195000, 6800, 610, 52, 7700, 8150, 1320, 215},
     {7600, 7400, 21330}, {7450, 8600, -21440}, {7900, 7300, 20750}, {7300, 8700, -20990}, {88, 95, 100}, 21, false},
    {"tara", "Tara", "تارا", 2345, 285, 1605, 1410, 3835, 11290, 6600, 0,
     {915000, 52000, 720, 111000, 140000, 9900, 490, 87, 4300, 6200, 820, 165},
     {6900, 6800, 14830}, {6700, 7900, -16620}, {7100, 6900, 12530}, {6600, 8000, -15820}, {100, 82, 60}, 19, false},
    {"dena2", "Dena 2", "دنا ۲", 2500, 300, 1700, 1480, 4400, 12800, 7300, 100,
     {1250000, 95000, 860, 160000, 185000, 8200, 560, 70, 6000, 7500, 1000, 195},
     {7200, 7100, 19800}, {7000, 8200, -20500}, {7500, 7000, 17800}, {7000, 8300, -20100}, {100, 90, 80}, 22, false},
    {"rira", "Rira", "ریرا", 2430, 290, 1650, 1450, 4100, 12300, 7000, 18,
     {1050000, 70000, 800, 130000, 170000, 9000, 530, 80, 5500, 7000, 950, 175},
     {7000, 7000, 18300}, {6800, 8100, -18800}, {7200, 7000, 15900}, {6800, 8200, -18400}, {100, 88, 75}, 20, false},
    {"shahin", "Shahin", "شاهین", 2610, 310, 1760, 1500, 4500, 13500, 7550, 120,
     {1320000, 100000, 870, 170000, 192000, 7900, 570, 65, 6800, 7900, 1100, 205},
     {7500, 7200, 20900}, {7300, 8400, -21100}, {7700, 7100, 19500}, {7200, 8500, -20700}, {93, 96, 100}, 22, false},
    {"arya", "Arya", "آریا", 2550, 305, 1720, 1520, 4350, 13000, 7400, 30,
     {1200000, 90000, 840, 150000, 180000, 8500, 550, 75, 6500, 7600, 1050, 195},
     {7300, 7300, 19600}, {7100, 8300, -20200}, {7600, 7200, 17600}, {7100, 8400, -19800}, {100, 92, 80}, 21, false},
    {"kavir", "Kavir", "کویر", 2480, 320, 1740, 1600, 4250, 12500, 7350, 150,
     {1380000, 88000, 780, 190000, 165000, 9500, 510, 85, 5000, 6800, 1250, 215},
     {7400, 8000, 19000}, {7200, 9000, -19800}, {7600, 7800, 17000}, {7200, 9100, -19400}, {100, 85, 70}, 23, true},
    {"nava", "Nava", "نوا", 2400, 288, 1630, 1430, 3950, 11900, 6800, 10,
     {980000, 62000, 760, 120000, 155000, 9700, 500, 84, 4800, 6500, 880, 170},
     {6950, 6900, 15800}, {6750, 7950, -17100}, {7150, 6950, 13800}, {6650, 8050, -16700}, {100, 86, 72}, 19, false},
    {"sepid", "Sepid", "سپید", 2520, 302, 1710, 1470, 4320, 12900, 7250, 80,
     {1180000, 86000, 850, 148000, 186000, 8000, 570, 68, 6900, 7700, 900, 190},
     {7250, 7150, 19400}, {7050, 8150, -19900}, {7550, 7050, 17400}, {7050, 8250, -19600}, {96, 97, 100}, 22, false},
    {"tandis", "Tandis", "تندیس", 2580, 312, 1770, 1550, 4450, 13300, 7500, 40,
     {1300000, 105000, 860, 175000, 188000, 7700, 590, 62, 7100, 8000, 1150, 205},
     {7450, 7350, 20500}, {7250, 8450, -20800}, {7750, 7250, 19000}, {7250, 8550, -20400}, {100, 93, 82}, 22, false},
    {"zagros4", "Zagros 4", "زاگرس ۴", 2640, 337, 1800, 1620, 4480, 13300, 7700, 170,
     {1410000, 110000, 800, 200000, 175000, 8800, 520, 78, 5200, 6900, 1300, 215},
     {7550, 8200, 20200}, {7350, 9200, -20900}, {7800, 8000, 18500}, {7350, 9300, -20500}, {100, 84, 65}, 23, false},
    {"golnar", "Golnar", "گل" "\xe2\x80\x8c" "نار", 2460, 295, 1670, 1460, 4150, 12450, 7100, 20,
     {1080000, 74000, 820, 135000, 172000, 9200, 540, 79, 5800, 7100, 970, 180},
     {7050, 7050, 18600}, {6850, 8100, -19100}, {7250, 7000, 16300}, {6850, 8200, -18700}, {100, 91, 83}, 20, false},
    {"baran", "Baran", "باران", 2560, 306, 1730, 1490, 4380, 13100, 7420, 90,
     {1220000, 92000, 845, 155000, 183000, 8300, 565, 72, 6600, 7650, 1020, 195},
     {7350, 7250, 19800}, {7150, 8250, -20300}, {7650, 7150, 17900}, {7150, 8350, -20000}, {90, 95, 100}, 21, false},
};

// Appended piece by piece: GCC 12 warns of an overlapping copy in "literal" + string chains at -O2.
std::string vec3(std::array<std::int64_t, 3> units, int scale) {
  // The scale is the number of decimal places held in the integers, so all three must share one
  // unit: {1684, 1453, 4292} at scale 3 are millimetres written as 1.684, 1.453 and 4.292 metres.
  std::string out = "[";
  out += decimal(units[0], scale);
  out += ',';
  out += decimal(units[1], scale);
  out += ',';
  out += decimal(units[2], scale);
  out += ']';
  return out;
}

// Gives the mirrored lamp at negative x first, then the stored one, with the same y and z. An x of
// 7134 becomes -0.7134 and 0.7134.
std::string lamp_pair(const std::array<int, 3>& left) {
  std::string out = "[";
  out += vec3({-left[0], left[1], left[2]}, 4);
  out += ',';
  out += vec3({left[0], left[1], left[2]}, 4);
  out += ']';
  return out;
}

// Writes one row as a JSON object, scaling integers to metres only when they become text, so no
// floating-point rounding enters the output. The caller adds the separator between vehicles.
std::string vehicle_json(const VehicleRow& v) {
  static constexpr const char* TUNING_KEYS[] = {"mass",      "power",         "grip",  "integrity",
                                                "topKph",    "zeroToHundred", "lock",  "speedFade",
                                                "response",  "braking",       "lean",  "tireWidth"};
  const std::string base = std::string(v.id) + "-v10-";
  std::string s = "{\"id\":" + quoted(v.id) + ",\"names\":{\"en\":" + quoted(v.en) + ",\"fa\":" + quoted(v.fa) +
                  "},\"body\":" + quoted(base + "body.ksp") + ",\"tire\":" + quoted(base + "tire.ksp") +
                  ",\"wheelbase\":" + decimal(v.wheelbase, 3) + ",\"radius\":" + decimal(v.radius, 3) +
                  ",\"size\":" + vec3({v.width, v.height, v.length}, 3) + ",\"tuning\":{";
  // The bound must equal the length of both the key list and the row's tuning array.
  for (int k = 0; k < 12; ++k) {
    if (k) s += ",";
    s += quoted(TUNING_KEYS[k]) + ":" + decimal(v.tuning[static_cast<std::size_t>(k)], 3);
  }
  s += "},\"lamps\":" + lamp_pair(v.head) + ",\"tailLamps\":" + lamp_pair(v.tail) + ",\"signalLamps\":[" +
       lamp_pair(v.signal_front) + "," + lamp_pair(v.signal_rear) + "],\"headlampColor\":" +
       vec3({v.color[0], v.color[1], v.color[2]}, 2) + ",\"wheels\":[";
  // Rear right, rear left, front right, front left; right wheels at
  // negative x. y is the wheel radius.
  const int rear_z = v.front_z - v.wheelbase * 10;
  // The rear wheels sit closer to the middle by this amount on each side: for sahand 7285 - 45 =
  // 7240, or 0.724 m from the centre line.
  const int rear_track = v.front_half_track - v.rear_narrower;
  const struct {
    const char* part;
    int x;
    int z;
    bool front;
  } wheels[] = {{"rear-right", -rear_track, rear_z, false},
                {"rear-left", rear_track, rear_z, false},
                {"front-right", -v.front_half_track, v.front_z, true},
                {"front-left", v.front_half_track, v.front_z, true}};
  // Each wheel names two meshes from the same part word, a wheel and an upright. The radius goes
  // from millimetres to 1e-4 m to match x and z: 298 becomes 2980, a hub 0.298 m up, so the tire
  // touches y = 0.
  for (int w = 0; w < 4; ++w) {
    if (w) s += ",";
    s += "{\"asset\":" + quoted(base + wheels[w].part + "-wheel.ksp") + ",\"at\":" +
         vec3({wheels[w].x, v.radius * 10, wheels[w].z}, 4) + ",\"front\":" + (wheels[w].front ? "true" : "false") +
         ",\"upright\":" + quoted(base + wheels[w].part + "-upright.ksp") + "}";
  }
  // One outlet on the right: x = -0.31 width, z = 0.073 - length / 2 (in
  // 1e-5 m: width mm × 31, 7300 - length mm × 50).
  const std::int64_t ex = -static_cast<std::int64_t>(v.width) * 31;
  const std::int64_t ey = v.angled_exhaust ? 25000 : 21200;
  // For sahand, 7300 - 4292 * 50 = -207300, which is -2.073 m. An angled outlet starts from 9200
  // instead: for kavir, 9200 - 4250 * 50 = -203300, or -2.033 m.
  const std::int64_t ez = (v.angled_exhaust ? 9200 : 7300) - static_cast<std::int64_t>(v.length) * 50;
  s += "],\"exhaust\":[{\"at\":" + vec3({ex, ey, ez}, 5) + ",\"direction\":" +
       (v.angled_exhaust ? std::string("[0,-0.158,-0.987]") : std::string("[0,0,-1]")) +
       ",\"radius\":" + decimal(v.exhaust_radius, 3) + "}]}";
  return s;
}

// The world catalog's other lists: the ground mesh, the covered rectangle,
// wall footprints, lit windows, civic LEDs and a few street lights, all
// within the cells' rectangle (x -384..192, z -240..240).
std::string world_fixtures() {
  // A separate generator keeps these lists independent of the draws made in the cell loop of
  // make_world_catalog.
  Rng rng{0x66697874757265ULL};
  // The text is a fragment of an object, with no outer braces. The coverage follows from the 48 m
  // cells: x runs from -8 * 48 = -384 to (3 + 1) * 48 = 192, and z from -5 * 48 = -240 to (4 + 1)
  // * 48 = 240. It must change along with the cell bounds.
  std::string out = "\"ground\":\"ground-v11.ksp\",\n\"coverage\":[-384,-240,192,240],\n\"walls\":[\n";
  // Positions are drawn in hundredths, so -38000 to 19000 means -380 to 190, a few metres inside
  // the coverage. The fourth value alone is in thousandths.
  for (int i = 0; i < 2316; ++i) {
    out += std::string(i ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + "," +
           decimal(rng.range(-23800, 23800), 2) + "," + decimal(rng.range(50, 1200), 2) + "," +
           decimal(rng.range(-3141, 3141), 3) + "," + decimal(rng.range(80, 600), 2) + "]";
  }
  out += "\n],\n\"windowLights\":[\n";
  // Number of lights per kind; the index is the kind written as each entry's last value. Together
  // they make 1756 entries.
  static constexpr int KINDS[4] = {1666, 71, 6, 13};
  // Counts across all kinds, because i restarts at 0 for each one and would drop the comma before
  // a kind's first light.
  int written = 0;
  for (int kind = 0; kind < 4; ++kind)
    for (int i = 0; i < KINDS[kind]; ++i) {
      out += std::string(written++ ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + "," +
             decimal(rng.range(300, 4000), 2) + "," + decimal(rng.range(-23800, 23800), 2) + "," +
             decimal(rng.range(0, 100), 2) + "," + std::to_string(kind) + "]";
    }
  out += "\n],\n\"civicLeds\":[\n";
  // Each entry is a position, a second triple with its y between -1 and 0, and a final number: 3
  // for the first 44 entries and 4 for the other 21.
  for (int i = 0; i < 65; ++i) {
    out += std::string(i ? ",\n" : "") + "[[" + decimal(rng.range(-38000, 19000), 2) + "," +
           decimal(rng.range(250, 900), 2) + "," + decimal(rng.range(-23800, 23800), 2) + "],[" +
           decimal(rng.range(-100, 100), 2) + "," + decimal(rng.range(-100, 0), 2) + "," +
           decimal(rng.range(-100, 100), 2) + "]," + (i < 44 ? "3" : "4") + "]";
  }
  out += "\n],\n\"streetLights\":[\n";
  for (int i = 0; i < 24; ++i) {
    out += std::string(i ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + ",5.5," +
           decimal(rng.range(-23800, 23800), 2) + "," + std::to_string(i % 3) + "]";
  }
  // The trailing comma is needed because the caller appends the vehicles key straight after this
  // text.
  out += "\n],\n";
  return out;
}

}  // namespace

// Works in three passes: score every grid cell, keep the best and put them in row order, then
// write them. The scores and the anchors share one generator, so a change to the grid's bounds
// also moves every anchor.
std::string make_district_catalog() {
  // 75 columns by 116 rows give 8700 candidates, from which COUNT cells are kept.
  constexpr int X0 = -37, X1 = 37, Y0 = -51, Y1 = 64;
  constexpr std::size_t COUNT = 3301, WITH_DETAIL = 1081, NULL_ANCHORS = 309;
  Rng rng{0x6469737472696374ULL};
  // Every cell gets a score that favours an oval city core; the best 3301
  // cells are the catalog, the four extreme cells always among them.
  std::vector<std::pair<std::int64_t, std::pair<int, int>>> scored;
  for (int x = X0; x <= X1; ++x) {
    for (int y = Y0; y <= Y1; ++y) {
      // Both distances are scaled to -100..100 from the grid's middle, which is x = 0 and y = 6.5.
      // For y = 64, (128 - 13) * 100 / 115 = 100. A corner thus scores 20000 before the random
      // part, which roughens the oval's edge.
      const std::int64_t dx = x * 100 / 37, dy = (2 * y - 13) * 100 / 115;
      std::int64_t score = dx * dx + dy * dy + rng.range(0, 9000);
      if (x == X0 || x == X1 || y == Y0 || y == Y1) {
        // Other scores are never negative, so -1 puts these four first in the sort. One lies on
        // each border, which makes the catalog reach all four bounds whatever the draws give.
        if ((x == X0 && y == -24) || (x == X1 && y == 3) || (y == Y0 && x == 2) || (y == Y1 && x == -5)) score = -1;
      }
      scored.push_back({score, {x, y}});
    }
  }
  // Only scores are compared, so ties are possible. A stable sort leaves tied cells in scan order,
  // which fixes the ones that survive the cut below.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  scored.resize(COUNT);
  std::vector<std::pair<int, int>> cells;
  for (const auto& s : scored) cells.push_back(s.second);
  // Orders by y, then x. No two cells are equal here, so a plain sort has just one possible
  // result. The index in this order decides below which cells get a null anchor or a detail mesh.
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::string out = "{\n\"size\":320,\n\"cells\":[\n";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [x, y] = cells[i];
    (void)asset_sizes(rng, 20000, 900000);
    const auto [bytes, upload] = file_sizes(cell_name("district-v22-", x, y));
    out += "{\"cell\":[" + std::to_string(x) + "," + std::to_string(y) + "],\"asset\":" +
           quoted(cell_name("district-v22-", x, y)) + ",\"bytes\":" + std::to_string(bytes) +
           ",\"uploadBytes\":" + std::to_string(upload) + ",\"anchor\":";
    // Picks indices 5, 15, 25 up to 3085, which is 309 cells. This branch draws nothing, so
    // changing the condition shifts the later anchors.
    if (i % 10 == 5 && i / 10 < NULL_ANCHORS) {
      out += "null";
    } else {
      // The draws are named z, y, x: the catalogs already generated were made in that order, because
      // the one expression that used to hold them left it to the compiler (GCC went right to left).
      const std::string z_text = decimal(y * 3200 + rng.range(0, 3200), 1);
      const std::string y_text = decimal(rng.range(-200, 900), 2);
      // Tenths of a metre, with 3200 to a cell, keep the anchor inside its own cell: for x = 2 the
      // result lies between 640 and 960.
      const std::string x_text = decimal(x * 3200 + rng.range(0, 3200), 1);
      out += '[';
      out += x_text;
      out += ',';
      out += y_text;
      out += ',';
      out += z_text;
      out += ']';
    }
    // Picks indices 1, 4, 7 up to 3241, which is 1081 cells. The discarded size draws happen only
    // for these cells, so this condition too affects the anchors that follow.
    if (i % 3 == 1 && i / 3 < WITH_DETAIL) {
      (void)asset_sizes(rng, 50000, 2500000);
      const auto [dbytes, dupload] = file_sizes(cell_name("district-detail-v17-", x, y));
      out += ",\"detailAsset\":" + quoted(cell_name("district-detail-v17-", x, y)) +
             ",\"detailBytes\":" + std::to_string(dbytes) + ",\"detailUploadBytes\":" + std::to_string(dupload);
    }
    out += i + 1 < cells.size() ? "},\n" : "}\n";
  }
  out += "]\n}\n";
  return out;
}

// Writes the cells row by row, then the fixtures, then the vehicles, as members of one object.
std::string make_world_catalog() {
  constexpr int X0 = -8, X1 = 3, Y0 = -5, Y1 = 4;
  Rng rng{0x776f726c64ULL};
  std::string out = "{\n\"size\":48,\n\"cells\":[\n";
  std::size_t written = 0, without_detail = 0;
  for (int y = Y0; y <= Y1; ++y) {
    for (int x = X0; x <= X1; ++x) {
      // The two left-out corners are skipped before the file lookup, so they need no mesh.
      if ((x == -8 && y == 4) || (x == 3 && y == -5)) continue;  // 118 of the 120 cells
      (void)asset_sizes(rng, 100000, 4000000);
      const auto [bytes, upload] = file_sizes(cell_name("cell-v11-", x, y));
      // The separator goes before an entry and depends on the count written, so skipped cells
      // leave no stray comma.
      if (written) out += ",\n";
      out += "{\"cell\":[" + std::to_string(x) + "," + std::to_string(y) + "],\"bytes\":" + std::to_string(bytes) +
             ",\"uploadBytes\":" + std::to_string(upload) + ",\"asset\":" + quoted(cell_name("cell-v11-", x, y));
      // The origin cell is the only one without a detail mesh; its entry has no detail key at all,
      // and the other 117 have one.
      if (x == 0 && y == 0) {
        ++without_detail;
      } else {
        (void)asset_sizes(rng, 200000, 8000000);
        const auto [dbytes, dupload] = file_sizes(cell_name("detail-v11-", x, y));
        out += ",\"detail\":{\"bytes\":" + std::to_string(dbytes) + ",\"uploadBytes\":" + std::to_string(dupload) +
               ",\"asset\":" + quoted(cell_name("detail-v11-", x, y)) + "}";
      }
      out += "}";
      ++written;
    }
  }
  out += "\n],\n" + world_fixtures() + "\"vehicles\":[\n";
  for (std::size_t i = 0; i < std::size(VEHICLES); ++i) {
    out += vehicle_json(VEHICLES[i]);
    out += i + 1 < std::size(VEHICLES) ? ",\n" : "\n";
  }
  out += "]\n}\n";
  // Guards the totals against an edit to the bounds or the skipped cells; such an edit must update
  // these numbers too, or the process ends here with status 1 and no message.
  if (written != 118 || without_detail != 1) std::exit(1);
  return out;
}

}  // namespace record_gen
