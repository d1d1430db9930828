// The fixed ids and English names of the catalog, in global order.
#pragma once

#include <array>
#include <string_view>

namespace catalog_fixture {

inline constexpr std::array<std::string_view, 300> ENGLISH_NAMES = {
    "Boxy heavyweight tee",  // TOP-01
    "Fitted baby tee",  // TOP-02
    "Ringer tee",  // TOP-03
    "Raglan baseball tee",  // TOP-04
    "Piqué polo tee",  // TOP-05
    "Rib racer tank",  // TOP-06
    "Square-neck shell",  // TOP-07
    "Boxy muscle tank",  // TOP-08
    "Gathered halter top",  // TOP-09
    "Cowl camisole",  // TOP-10
    "Boxy cropped tee",  // TOP-11
    "Long-sleeve shrug crop",  // TOP-12
    "Twist-front crop",  // TOP-13
    "Button-front knit crop",  // TOP-14
    "Zip-neck track crop",  // TOP-15
    "Relaxed poplin shirt",  // TOP-16
    "Collarless grandad shirt",  // TOP-17
    "Camp-collar shirt",  // TOP-18
    "Western snap shirt",  // TOP-19
    "Knife-pleat dress shirt",  // TOP-20
    "Fisherman crew",  // TOP-21
    "Fine merino mock neck",  // TOP-22
    "Open-stitch resort top",  // TOP-23
    "Slouchy boatneck",  // TOP-24
    "Diagonal rib sweater",  // TOP-25
    "Pullover hoodie",  // TOP-26
    "Zip sweatshirt",  // TOP-27
    "Quilted crew sweatshirt",  // TOP-28
    "Sleeveless court jersey",  // TOP-29
    "Rugby stripe top",  // TOP-30
    "Puff-sleeve blouse",  // TOP-31
    "Lace-up peasant blouse",  // TOP-32
    "Bias satin blouse",  // TOP-33
    "Pin-tuck poet blouse",  // TOP-34
    "One-shoulder drape top",  // TOP-35
    "Cross-over wrap blouse",  // TOP-36
    "Paneled bodice top",  // TOP-37
    "Peplum blouse",  // TOP-38
    "Waistcoat top",  // TOP-39
    "Asymmetric fold top",  // TOP-40
    "Raglan run top",  // TOP-41
    "Thumbhole base layer",  // TOP-42
    "Zip cycling jersey",  // TOP-43
    "Henley work shirt",  // TOP-44
    "Crossover yoga tank",  // TOP-45
    "Boxy utility overshirt",  // TOP-46
    "Breezy long tunic top",  // TOP-47
    "Short wrap work top",  // TOP-48
    "Collared kurta shirt",  // TOP-49
    "Stand-collar embroidered blouse",  // TOP-50
    "Double-breasted wool maxi",  // COA-01
    "Funnel-neck wool coat",  // COA-02
    "Belted robe coat",  // COA-03
    "Cropped herringbone jacket",  // COA-04
    "Toggle duffle coat",  // COA-05
    "Asymmetric moto jacket",  // COA-06
    "Leather car coat",  // COA-07
    "Cropped suede blouson",  // COA-08
    "Shearling aviator",  // COA-09
    "Leather field jacket",  // COA-10
    "Belted gabardine trench",  // COA-11
    "Packable rain shell",  // COA-12
    "Funnel rain overcoat",  // COA-13
    "Rain cape",  // COA-14
    "Waxed sailing jacket",  // COA-15
    "Boxy baffle puffer",  // COA-16
    "Long insulated parka",  // COA-17
    "Onion-quilt liner jacket",  // COA-18
    "Cropped micro-baffle jacket",  // COA-19
    "Padded sleeveless gilet",  // COA-20
    "Satin souvenir bomber",  // COA-21
    "Canvas flight jacket",  // COA-22
    "Terry varsity jacket",  // COA-23
    "Track blouson",  // COA-24
    "Coach jacket",  // COA-25
    "Classic denim trucker",  // COA-26
    "Long denim duster",  // COA-27
    "Collarless denim jacket",  // COA-28
    "Cropped patchwork denim",  // COA-29
    "Belted denim safari",  // COA-30
    "Moleskin chore coat",  // COA-31
    "Carpenter duck jacket",  // COA-32
    "Painter smock jacket",  // COA-33
    "Ripstop field smock",  // COA-34
    "Cord barn coat",  // COA-35
    "Sherpa zip jacket",  // COA-36
    "Grid fleece hood jacket",  // COA-37
    "Long teddy coat",  // COA-38
    "Wrap pile jacket",  // COA-39
    "Short boiled-wool cardigan coat",  // COA-40
    "Single-breasted blazer",  // COA-41
    "Cropped collarless blazer",  // COA-42
    "Soft linen blazer",  // COA-43
    "Longline tux jacket",  // COA-44
    "Stand-collar velvet jacket",  // COA-45
    "Belted jacquard coat",  // COA-46
    "Short brocade evening jacket",  // COA-47
    "Asymmetric wool cape",  // COA-48
    "Leopard-pattern faux-fur coat",  // COA-49
    "Long pleated back coat",  // COA-50
    "High-rise straight jeans",  // TRS-01
    "Barrel-leg jeans",  // TRS-02
    "Bootcut jeans",  // TRS-03
    "Wide-leg carpenter jeans",  // TRS-04
    "Cropped kick-flare jeans",  // TRS-05
    "Classic tapered chinos",  // TRS-06
    "Pleated straight twill trousers",  // TRS-07
    "Drawstring pull-on trousers",  // TRS-08
    "Cotton balloon trousers",  // TRS-09
    "Slim ankle cigarette trousers",  // TRS-10
    "Double-pleat wide trousers",  // TRS-11
    "Straight pinstripe trousers",  // TRS-12
    "Side-tab suit trousers",  // TRS-13
    "High-rise flared trousers",  // TRS-14
    "Cropped checked trousers",  // TRS-15
    "Straight leather trousers",  // TRS-16
    "Wide leather trousers",  // TRS-17
    "Moto leather trousers",  // TRS-18
    "Gloss-coated skinny trousers",  // TRS-19
    "Suede tapered trousers",  // TRS-20
    "Six-pocket cargo trousers",  // TRS-21
    "Parachute trousers",  // TRS-22
    "Panel pocket utility trousers",  // TRS-23
    "Workwear double-knee trousers",  // TRS-24
    "Slim commuter cargos",  // TRS-25
    "Tapered running joggers",  // TRS-26
    "Split-hem track trousers",  // TRS-27
    "High-rise performance leggings",  // TRS-28
    "Flare yoga trousers",  // TRS-29
    "Warm-up snap trousers",  // TRS-30
    "Flat-front linen trousers",  // TRS-31
    "Wide pleated linen trousers",  // TRS-32
    "Striped resort trousers",  // TRS-33
    "Cropped culotte trousers",  // TRS-34
    "Tapered gauze trousers",  // TRS-35
    "Straight fleece sweatpants",  // TRS-36
    "Loopback cuff joggers",  // TRS-37
    "Rib knit wide-leg trousers",  // TRS-38
    "Waffle lounge trousers",  // TRS-39
    "Velour lounge flare",  // TRS-40
    "Convertible hiking trousers",  // TRS-41
    "Rain overtrousers",  // TRS-42
    "Softshell mountaineering trousers",  // TRS-43
    "Insulated ski trousers",  // TRS-44
    "Climbing trousers",  // TRS-45
    "Pleated Bermuda shorts",  // TRS-46
    "Flat-front chino shorts",  // TRS-47
    "Relaxed long denim shorts",  // TRS-48
    "Two-layer running shorts",  // TRS-49
    "Board shorts",  // TRS-50
    "Low court sneaker",  // SHO-01
    "Canvas deck sneaker",  // SHO-02
    "High-top skate shoe",  // SHO-03
    "Retro mesh runner",  // SHO-04
    "Minimal slip-on sneaker",  // SHO-05
    "Stone city-trail sneaker",  // SHO-06
    "Road race trainer",  // SHO-07
    "Trail running shoe",  // SHO-08
    "Court performance shoe",  // SHO-09
    "Minimal gym trainer",  // SHO-10
    "Cap-toe Oxford",  // SHO-11
    "Split-toe Derby",  // SHO-12
    "Longwing brogue",  // SHO-13
    "Single monk strap",  // SHO-14
    "Soft suede chukka",  // SHO-15
    "Penny loafer",  // SHO-16
    "Tassel loafer",  // SHO-17
    "Driving moccasin",  // SHO-18
    "Soft Venetian slipper",  // SHO-19
    "Chunky loafer",  // SHO-20
    "Square ballet flat",  // SHO-21
    "Mary Jane flat",  // SHO-22
    "Slingback kitten heel",  // SHO-23
    "Block heel pump",  // SHO-24
    "Sculpted evening heel",  // SHO-25
    "Two-buckle footbed sandal",  // SHO-26
    "Webbing hiking sandal",  // SHO-27
    "Minimal leather slide",  // SHO-28
    "Toe-loop sandal",  // SHO-29
    "Strappy wedge sandal",  // SHO-30
    "Chelsea boot",  // SHO-31
    "Lace-up service boot",  // SHO-32
    "Tall riding boot",  // SHO-33
    "Biker harness boot",  // SHO-34
    "Sock ankle boot",  // SHO-35
    "Fast hiking mid boot",  // SHO-36
    "Rain wellington",  // SHO-37
    "Insulated snow boot",  // SHO-38
    "Desert field boot",  // SHO-39
    "Water crossing bootie",  // SHO-40
    "Suede cork clog",  // SHO-41
    "Platform fisherman shoe",  // SHO-42
    "Woven raffia mule",  // SHO-43
    "Espadrille slip-on",  // SHO-44
    "Leather loafer mule",  // SHO-45
    "Point-toe ankle boot",  // SHO-46
    "Color-block platform sneaker",  // SHO-47
    "Vintage football flat",  // SHO-48
    "Quilted winter slip-on",  // SHO-49
    "Retro zip platform boot",  // SHO-50
    "Low five-panel cap",  // HAT-01
    "Six-panel baseball cap",  // HAT-02
    "Flat-bill snapback",  // HAT-03
    "Trucker cap",  // HAT-04
    "Corduroy strap cap",  // HAT-05
    "Lightweight runner cap",  // HAT-06
    "Cycling cap",  // HAT-07
    "Legionnaire cap",  // HAT-08
    "Trail visor",  // HAT-09
    "Welded rain cap",  // HAT-10
    "Classic bucket hat",  // HAT-11
    "Reversible patch bucket",  // HAT-12
    "Wide-brim sun hat",  // HAT-13
    "Waxed sailing bucket",  // HAT-14
    "Packable boonie",  // HAT-15
    "Fisherman beanie",  // HAT-16
    "Slouch beanie",  // HAT-17
    "Cable pom hat",  // HAT-18
    "Earflap knit hat",  // HAT-19
    "Fleece watch cap",  // HAT-20
    "Felt fedora",  // HAT-21
    "Round pork pie",  // HAT-22
    "Soft brim cloche",  // HAT-23
    "Flat straw boater",  // HAT-24
    "Wide-brim felt ranch hat",  // HAT-25
    "Classic wool beret",  // HAT-26
    "Leather beret",  // HAT-27
    "Cabbie cap",  // HAT-28
    "Low newsboy cap",  // HAT-29
    "Sculpted flat cap",  // HAT-30
    "Bandana headwrap",  // HAT-31
    "Wrapped turban cap",  // HAT-32
    "Square headscarf",  // HAT-33
    "Sports headband",  // HAT-34
    "Wide knotted headband",  // HAT-35
    "Sherpa trapper hat",  // HAT-36
    "Leather aviator cap",  // HAT-37
    "Fleece balaclava",  // HAT-38
    "Insulated hood cap",  // HAT-39
    "Fold-up ear cover cap",  // HAT-40
    "Foldable mesh sun cap",  // HAT-41
    "Ventilated straw field hat",  // HAT-42
    "Folding neck-shade visor",  // HAT-43
    "Textured fishing hat",  // HAT-44
    "Floatable river hat",  // HAT-45
    "Oversized floppy felt hat",  // HAT-46
    "Quilted bucket hat",  // HAT-47
    "Patchwork denim brim cap",  // HAT-48
    "Velvet pillbox hat",  // HAT-49
    "Sculpted asymmetric straw hat",  // HAT-50
    "Rounded commuter daypack",  // BPK-01
    "Slim clamshell office pack",  // BPK-02
    "Top-zip canvas daypack",  // BPK-03
    "Courier panel loader",  // BPK-04
    "City drawstring backpack",  // BPK-05
    "Waterproof rolltop",  // BPK-06
    "Canvas flap rucksack",  // BPK-07
    "Slim one-strap rolltop",  // BPK-08
    "Convertible flap totepack",  // BPK-09
    "Drybag backpack",  // BPK-10
    "Vent-frame hiking pack",  // BPK-11
    "Panel-load trail bag",  // BPK-12
    "Summit mini pack",  // BPK-13
    "Scramble pack",  // BPK-14
    "Long day hike pack",  // BPK-15
    "External-frame trekking pack",  // BPK-16
    "Top-lid trekking pack",  // BPK-17
    "Snow touring pack",  // BPK-18
    "Modular expedition pack",  // BPK-19
    "Ultralight thru-hike pack",  // BPK-20
    "Cabin clamshell pack",  // BPK-21
    "Expandable transit pack",  // BPK-22
    "Duffel backpack",  // BPK-23
    "Weekender flap pack",  // BPK-24
    "Convertible wheeled pack",  // BPK-25
    "Hydration vest backpack",  // BPK-26
    "Race hydration pack",  // BPK-27
    "Cyclist commuter pack",  // BPK-28
    "Foldaway tiny daypack",  // BPK-29
    "Drawcord gym sack pack",  // BPK-30
    "Padded camera backpack",  // BPK-31
    "Tool technician backpack",  // BPK-32
    "Student laptop backpack",  // BPK-33
    "Artist portfolio backpack",  // BPK-34
    "Delivery box backpack",  // BPK-35
    "Leather flap backpack",  // BPK-36
    "Suede mini backpack",  // BPK-37
    "Canvas picnic backpack",  // BPK-38
    "Corduroy school pack",  // BPK-39
    "Quilted satin backpack",  // BPK-40
    "One-shoulder sling backpack",  // BPK-41
    "Mini squared city pack",  // BPK-42
    "Tote-to-backpack shopper",  // BPK-43
    "Transparent shell backpack",  // BPK-44
    "Half-moon crescent backpack",  // BPK-45
    "Patchwork denim backpack",  // BPK-46
    "Metallic commuter backpack",  // BPK-47
    "Geometric fold backpack",  // BPK-48
    "Velvet evening mini pack",  // BPK-49
    "Color-block camping pack",  // BPK-50
};

// The rows the catalog fixes whole, as their English table lines.
inline constexpr std::array<std::string_view, 15> TELLING_ROWS = {
    "TOP-01|Boxy heavyweight tee|knit|e4ded1||.86,1.18,.46,crew,rib+boxy",
    "TOP-12|Long-sleeve shrug crop|knit|292d41||1.11,1.07,1,open,shrug+rib+inset",
    "TOP-23|Open-stitch resort top|openknit|d29838||.90,1.15,.42,boat,openknit",
    "COA-01|Double-breasted wool maxi|wool|ad835b||.14,1.22,1,lapel,double+vent+pockets+tailored",
    "COA-14|Rain cape|synthetic|3f324b||.54,1.37,0,hood,cape+buttons",
    "COA-16|Boxy baffle puffer|synthetic|82b3cb||.82,1.34,1,funnel,zip+puffer",
    "TRS-01|High-rise straight jeans|denim|232837||1.02,.08,1.25,1.38,fly+pockets+straight",
    "TRS-49|Two-layer running shorts|knit|267955|24242a|1.00,.59,1.30,1.26,draw+panel+liner",
    "SHO-01|Low court sneaker|leather|e9d9b8|304c3e|court,.026,.057,1.07,lace+panel",
    "SHO-33|Tall riding boot|leather|765644||boot,.024,.425,1.08,zip",
    "HAT-09|Trail visor|synthetic|4d7896||visor,.041,.086,1.04,panel",
    "HAT-34|Sports headband|knit|aed535||headband,.033,0,1.035,panel",
    "HAT-13|Wide-brim sun hat|straw|d7b47a||sun,.087,.104,1.07,stripe",
    "BPK-19|Modular expedition pack|synthetic|d29838||trek,.63,.305,.20,frame+pockets+hipbelt+panel",
    "BPK-44|Transparent shell backpack|rubber|aebdc7|2c56a7|box,.36,.257,.135,zip+panel",
};

}  // namespace catalog_fixture
