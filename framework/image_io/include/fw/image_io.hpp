#pragma once
#include "fw/image_io/decode.hpp"
#include "fw/image_io/image_format.hpp"
#include "fw/image_io/image_load_error.hpp"
#include "fw/image_io/image_loader.hpp"
#include "fw/image_io/image_loader_settings.hpp"
#include "fw/image_io/ktx2.hpp"
#include "fw/image_io/png_writer.hpp"
