/*
 * Holds a fixed, compile-time table of haircut parameters and declares the lookup that turns an
 * identifier into one row. The table is inline constexpr, so it needs no set-up call before use
 * and every translation unit that includes it shares the same array. Row order carries meaning:
 * the men's count marks where the second half starts, and the lookup follows the same order, so an
 * identifier used twice would yield its earlier row. The lookup hands back a whole row by value
 * inside an optional, so callers must handle the empty case before they read any field.
 */
#pragma once
// The haircut catalogue: 72 rows, the 36 men's rows first, then the 36
// women's rows. The identifiers are the one vocabulary of haircuts; the
// game's HUD list shows the same rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::digitaltwin::hair {

// An aggregate filled by position in the table below, so the field order is part of the data
// format. Swapping two neighbouring float fields, or inserting a new one between them, would still
// compile while moving numbers into the wrong fields. In the "crew" row, for example, 0.029, 0.23,
// 0.65 and 0.23 become length, side ratio, lift and curl, in that order. The default values only
// apply to trailing fields that a row leaves out.
struct HaircutStyle {
  // Matching is exact, so case and hyphens count: "french-crop" finds a row, "French-crop" does
  // not. Both text fields are views that own no characters; in the table they point at string
  // literals, so a copied row stays valid for the whole run of the program. A row built elsewhere
  // from a temporary string would dangle.
  std::string_view id;
  // Display text only; it can be reworded without affecting lookups, which compare the id alone.
  std::string_view label;  // English
  // Metres, so 0.008 for "buzz" is 8 mm. The table runs from there up to 0.65 for
  // "waterfall-layers".
  float length_m = 0.0f;
  // Four shape numbers the groom interprets: share of hair kept at the
  // sides, lift (also the height factor of a tie anchor), curl, and a signed
  // part curve.
  float side_ratio = 0.0f;
  // Lies between 0.09 ("long-sleek") and 1.0 in the table.
  float lift = 0.0f;
  // Stays within 0 to 1 in the table; both ends occur, 0 in "buzz" and 1 in "short-afro".
  float curl = 0.0f;
  // The one shape number that goes below zero: the table spans -0.66 ("deep-side-blowout") to 0.71
  // ("long-comb-over"), and many rows hold exactly 0. Code that reads it must keep the sign.
  float part_offset = 0.0f;
  // A discrete selector, not a scale; the rows use 0 to 19. Being an 8-bit field in a braced
  // initialiser, a constant above 255 is rejected at compile time.
  std::uint8_t style_family = 0;
  // The arguments of `hairline_profile`.
  std::uint8_t hairline_kind = 0;
  // Varies independently of the kind: "caesar" and "edgar" share kind 2 but carry codes 0 and 4.
  // The men's rows use 0 to 7, the women's rows only 0 and 1.
  std::uint8_t hairline_code = 0;
};

// Index of the first women's row: entry 35 is "shoulder-locs" and entry 36 is "pixie". Nothing
// ties this number to the table, so adding or removing a men's row means changing it along with
// the array size. A surplus row fails to compile, but a shortfall is silently filled with default
// rows whose id is empty.
inline constexpr std::size_t MENS_HAIRCUT_COUNT = 36;

// id, label, length_m, side_ratio, lift, curl, part_offset, style_family,
// hairline_kind, hairline_code.
inline constexpr std::array<HaircutStyle, 72> HAIRCUT_CATALOGUE{{
    // Men's rows.
    {"buzz", "Buzz cut", 0.008f, 0.78f, 0.8f, 0.0f, 0.0f, 0, 0, 0},
    {"crew", "Textured crew cut", 0.029f, 0.23f, 0.65f, 0.23f, 0.0f, 1, 2, 1},
    {"ivy", "Ivy League", 0.042f, 0.27f, 0.45f, 0.04f, -0.46f, 5, 4, 1},
    {"caesar", "Caesar", 0.04f, 0.49f, 0.25f, 0.06f, 0.0f, 1, 2, 0},
    {"french-crop", "French crop", 0.059f, 0.13f, 0.35f, 0.13f, 0.0f, 1, 2, 3},
    {"textured-crop", "Textured crop", 0.071f, 0.31f, 0.62f, 0.62f, 0.0f, 1, 2, 1},
    {"low-taper", "Low taper", 0.061f, 0.58f, 0.38f, 0.2f, -0.28f, 2, 0, 1},
    {"mid-fade", "Mid fade", 0.066f, 0.25f, 0.45f, 0.25f, 0.18f, 2, 0, 3},
    {"high-fade", "High skin fade", 0.065f, 0.025f, 0.53f, 0.18f, 0.0f, 1, 1, 4},
    {"burst-fade", "Burst fade", 0.08f, 0.045f, 0.55f, 0.53f, 0.0f, 10, 1, 5},
    {"temple-curls", "Temple fade with curls", 0.069f, 0.13f, 0.8f, 0.83f, 0.0f, 12, 1, 2},
    {"high-top", "High top", 0.111f, 0.038f, 1.0f, 0.72f, 0.0f, 11, 1, 4},
    {"flat-top", "Flat top", 0.069f, 0.035f, 1.0f, 0.12f, 0.0f, 0, 1, 3},
    {"side-part", "Classic side part", 0.075f, 0.45f, 0.34f, 0.08f, -0.49f, 5, 4, 0},
    {"hard-part", "Hard part with fade", 0.081f, 0.079f, 0.55f, 0.06f, 0.63f, 5, 5, 3},
    {"slick-back", "Slick back", 0.126f, 0.54f, 0.23f, 0.0f, 0.0f, 2, 6, 0},
    {"undercut", "Disconnected undercut", 0.112f, 0.033f, 0.49f, 0.1f, 0.28f, 2, 6, 6},
    {"quiff", "Textured quiff", 0.097f, 0.3f, 0.67f, 0.26f, 0.22f, 3, 0, 1},
    {"pompadour", "Pompadour", 0.125f, 0.32f, 1.0f, 0.06f, 0.0f, 3, 6, 1},
    {"faux-hawk", "Faux hawk", 0.084f, 0.26f, 0.65f, 0.25f, 0.0f, 4, 0, 2},
    {"mohawk", "Shaved mohawk", 0.14f, 0.018f, 1.0f, 0.1f, 0.0f, 4, 0, 7},
    {"two-block", "Two-block cut", 0.116f, 0.17f, 0.42f, 0.12f, -0.18f, 5, 4, 6},
    {"curtains", "Middle-part curtains", 0.159f, 0.39f, 0.34f, 0.11f, 0.0f, 6, 3, 0},
    {"bro-flow", "Medium flow", 0.193f, 0.84f, 0.33f, 0.24f, 0.12f, 2, 0, 0},
    {"mens-wolf", "Wolf cut", 0.223f, 0.69f, 0.58f, 0.34f, 0.1f, 9, 2, 0},
    {"modern-mullet", "Modern mullet", 0.232f, 0.2f, 0.57f, 0.43f, 0.0f, 10, 0, 1},
    {"short-afro", "Rounded short afro", 0.084f, 0.74f, 0.78f, 1.0f, 0.0f, 11, 0, 0},
    {"sponge-twists", "Sponge twists", 0.085f, 0.37f, 0.76f, 1.0f, 0.0f, 12, 1, 2},
    {"short-locs", "Short freeform locs", 0.172f, 0.66f, 0.3f, 0.52f, 0.1f, 13, 7, 1},
    {"straight-cornrows", "Straight-back cornrows", 0.099f, 0.46f, 0.29f, 0.45f, 0.0f, 15, 7, 1},
    {"edgar", "Edgar crop", 0.075f, 0.054f, 0.23f, 0.16f, 0.0f, 1, 2, 4},
    {"long-comb-over", "Long comb-over", 0.123f, 0.26f, 0.58f, 0.07f, 0.71f, 5, 4, 3},
    {"brush-back", "Scissor-cut brush back", 0.105f, 0.78f, 0.55f, 0.07f, -0.22f, 2, 6, 0},
    {"surfer-waves", "Shoulder-length surfer waves", 0.327f, 0.86f, 0.43f, 0.59f, 0.0f, 6, 3, 0},
    {"man-bun", "Man bun", 0.138f, 0.67f, 0.57f, 0.15f, 0.0f, 17, 6, 0},
    {"shoulder-locs", "Shoulder-length freeform locs", 0.349f, 0.85f, 0.42f, 0.64f, -0.17f, 13, 7, 0},
    // Women's rows.
    {"pixie", "Classic pixie", 0.064f, 0.41f, 0.47f, 0.22f, -0.52f, 1, 0, 1},
    {"bixie", "Bixie", 0.154f, 0.58f, 0.57f, 0.3f, -0.43f, 7, 4, 1},
    {"curly-pixie", "Curly pixie", 0.084f, 0.59f, 0.63f, 0.89f, 0.0f, 12, 0, 1},
    {"finger-waves", "Finger waves", 0.036f, 0.66f, 0.27f, 0.95f, -0.46f, 19, 4, 0},
    {"micro-bob", "Micro bob", 0.162f, 0.52f, 0.2f, 0.06f, 0.0f, 8, 3, 0},
    {"french-bob", "French bob with fringe", 0.204f, 0.72f, 0.37f, 0.26f, 0.0f, 8, 2, 0},
    {"blunt-bob", "Blunt bob", 0.24f, 0.94f, 0.16f, 0.0f, 0.0f, 8, 3, 0},
    {"graduated-bob", "Graduated bob", 0.25f, 0.37f, 0.51f, 0.11f, -0.35f, 8, 4, 1},
    {"italian-bob", "Italian bob", 0.265f, 0.82f, 0.64f, 0.27f, -0.29f, 8, 4, 0},
    {"lob", "Collarbone lob", 0.321f, 0.85f, 0.28f, 0.18f, 0.07f, 8, 3, 0},
    {"shag", "Soft shag", 0.319f, 0.82f, 0.54f, 0.34f, 0.0f, 9, 2, 0},
    {"womens-wolf", "Long wolf cut", 0.397f, 0.61f, 0.87f, 0.47f, 0.15f, 9, 2, 0},
    {"butterfly", "Butterfly layers", 0.452f, 0.81f, 0.77f, 0.4f, 0.0f, 7, 3, 0},
    {"long-layers", "Long soft layers", 0.533f, 0.99f, 0.36f, 0.2f, -0.09f, 7, 3, 0},
    {"curtain-bangs", "Curtain bangs", 0.396f, 0.87f, 0.47f, 0.28f, 0.0f, 5, 3, 0},
    {"birkin-bangs", "Birkin fringe", 0.455f, 0.88f, 0.28f, 0.16f, 0.0f, 9, 2, 0},
    {"hime", "Hime cut", 0.485f, 0.66f, 0.12f, 0.0f, 0.0f, 6, 2, 0},
    {"long-sleek", "Long sleek center part", 0.545f, 0.95f, 0.09f, 0.0f, 0.0f, 6, 3, 0},
    {"beach-waves", "Beach waves", 0.445f, 0.98f, 0.28f, 0.68f, 0.12f, 6, 3, 0},
    {"glam-waves", "Side-part glam waves", 0.557f, 0.95f, 0.48f, 0.9f, -0.59f, 6, 4, 0},
    {"curly-shag", "Curly shag", 0.302f, 0.82f, 0.63f, 0.93f, -0.04f, 12, 2, 0},
    {"round-afro", "Rounded afro", 0.159f, 0.91f, 0.92f, 0.96f, 0.0f, 11, 0, 0},
    {"wash-and-go", "Defined wash-and-go", 0.235f, 0.91f, 0.69f, 0.84f, 0.12f, 12, 0, 0},
    {"high-pony", "High ponytail", 0.446f, 0.88f, 0.83f, 0.28f, 0.0f, 16, 6, 0},
    {"low-pony", "Low ponytail", 0.413f, 0.93f, 0.14f, 0.09f, -0.26f, 16, 6, 0},
    {"ballet-bun", "Ballet bun", 0.175f, 0.92f, 0.77f, 0.09f, 0.0f, 17, 6, 0},
    {"box-braids", "Knotless box braids", 0.551f, 0.92f, 0.34f, 0.28f, 0.0f, 14, 7, 0},
    {"fulani", "Fulani braids", 0.383f, 0.78f, 0.33f, 0.63f, 0.13f, 15, 7, 0},
    {"senegalese", "Senegalese twists", 0.61f, 0.87f, 0.26f, 0.71f, -0.15f, 14, 7, 0},
    {"loc-bob", "Loc bob", 0.253f, 0.89f, 0.34f, 0.57f, 0.21f, 13, 7, 0},
    {"textured-lob", "Wavy textured lob", 0.344f, 0.77f, 0.61f, 0.72f, 0.23f, 8, 3, 0},
    {"deep-side-blowout", "Deep side-part blowout", 0.438f, 0.94f, 0.94f, 0.53f, -0.66f, 7, 4, 0},
    {"waterfall-layers", "Waterfall layers", 0.65f, 1.0f, 0.4f, 0.35f, 0.14f, 7, 3, 0},
    {"low-chignon", "Low chignon", 0.152f, 0.96f, 0.19f, 0.13f, -0.29f, 17, 6, 0},
    {"braided-pony", "Braided ponytail", 0.516f, 0.93f, 0.69f, 0.66f, 0.0f, 16, 6, 0},
    {"afro-puff", "Afro puff", 0.156f, 0.88f, 0.9f, 0.95f, 0.0f, 18, 6, 0},
}};

namespace wardrobe_hair {

// The row whose id equals `id` byte for byte, men's rows searched first; the
// character's sex does not restrict the search. None when no row matches
// (labels are not ids).
std::optional<HaircutStyle> haircut_style(std::string_view id);

}  // namespace wardrobe_hair

}  // namespace kelvo::digitaltwin::hair
