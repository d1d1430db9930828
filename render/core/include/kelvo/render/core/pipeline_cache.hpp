#pragma once
// The render world's pipeline cache lives with the resource layer; render
// core code reaches it under this name.

#include "kelvo/render/render_resource/pipeline_cache.hpp"
