#pragma once
// Render commands: fixed, ordered lists of steps (set the item's pipeline,
// set bind groups, draw), and the draw function made from one command for
// one phase-item type.
//
// A step is a type with
//   using Param = <a system parameter: Res<T>, a parameter group, NoParam>;
//   using ViewQuery = <query data of the view entity; fw::Entity for none>;
//   using ItemQuery = <query data of the item's render entity>;
//   template <class P>
//   static RenderCommandOutcome render(const P& item, const ViewItem& view,
//                                      const ItemItem* entity, Param& param,
//                                      TrackedRenderPass& pass);
// (ViewItem and ItemItem are the queries' item values; `entity` is null when
// the item's entity is missing or does not match.) The first step that does
// not succeed ends the command; a Skip leaves what earlier steps set on the
// pass and draws nothing.
//
// A phase item P gives its draw function index, cached pipeline id and
// entities through `draw_function()`, `cached_pipeline()` and `entity()`.
//
// Threads: the draw function runs under its registry's exclusive lock on the
// pass's thread. Failures: a state used with another world, and a parameter
// that cannot be fetched (its resource absent: a plugin is missing), stop the
// program; a missing view entity, a view entity the view queries do not
// match and a failing step are returned as a DrawFailure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "fw/app/sub_app.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::render {

// The parameter of a step that reads nothing.
struct NoParam {};

}  // namespace kelvo::render

template <>
struct fw::SystemParamTraits<kelvo::render::NoParam> {
  struct State {};
  static constexpr bool read_only = true;
  static State init(World&, SystemMeta&) { return {}; }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static kelvo::render::NoParam fetch(State&, World&, SystemMeta&, Tick) { return {}; }
};

namespace kelvo::render {

// A render command: its steps, run in order.
template <class... Steps>
struct RenderCommand {};

// Sets the item's cached render pipeline on the pass; Skip while that
// pipeline is not created (queued, being created, failed) or not a render
// pipeline, so such items are silently not drawn in that frame.
struct SetItemPipeline {
  using Param = fw::Res<PipelineCache>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;

  template <class P, class V, class I>
  static RenderCommandOutcome render(const P& item, const V&, const I*, Param& cache, TrackedRenderPass& pass) {
    const RenderPipeline* pipeline = cache->get_render_pipeline(CachedRenderPipelineId{item.cached_pipeline()});
    if (!pipeline) return RenderCommandOutcome::skip();
    pass.set_render_pipeline(*pipeline);
    return RenderCommandOutcome::success();
  }
};

// The steps of the mesh, material and prepass commands; each is defined by
// the module that owns what it binds or draws.
template <std::uint32_t I>
struct SetMeshViewBindGroup;
template <std::uint32_t I>
struct SetMeshViewBindingArrayBindGroup;
template <std::uint32_t I>
struct SetMeshBindGroup;
template <std::uint32_t I>
struct SetMaterialBindGroup;
struct DrawMesh;
template <std::uint32_t I>
struct SetPrepassViewBindGroup;
template <std::uint32_t I>
struct SetPrepassViewEmptyBindGroup;
template <std::uint32_t I>
struct SetPrepassEmptyMaterialBindGroup;

using MainPassCommands = RenderCommand<SetItemPipeline, SetMeshViewBindGroup<0>, SetMeshViewBindingArrayBindGroup<1>,
                                       SetMeshBindGroup<2>, SetMaterialBindGroup<3>, DrawMesh>;
using PrepassCommands = RenderCommand<SetItemPipeline, SetPrepassViewBindGroup<0>, SetPrepassViewEmptyBindGroup<1>,
                                      SetMeshBindGroup<2>, SetMaterialBindGroup<3>, DrawMesh>;
using DepthOnlyPrepassCommands =
    RenderCommand<SetItemPipeline, SetPrepassViewBindGroup<0>, SetPrepassViewEmptyBindGroup<1>, SetMeshBindGroup<2>,
                  SetPrepassEmptyMaterialBindGroup<3>, DrawMesh>;

template <class P, class Command>
class RenderCommandDrawFunction;

// The draw function of command RenderCommand<Steps...> for phase item P.
template <class P, class... Steps>
class RenderCommandDrawFunction<P, RenderCommand<Steps...>> final : public DrawFunction<P> {
public:
  // The parameter state first (it registers what the steps read), then the
  // view query states, then the item query states.
  explicit RenderCommandDrawFunction(fw::World& world)
      : params_(world),
        views_(fw::QueryState<typename Steps::ViewQuery>(world)...),
        items_(fw::QueryState<typename Steps::ItemQuery>(world)...) {}

  void prepare(fw::World& world) override {
    std::apply([&](auto&... s) { (s.update_archetypes(world), ...); }, views_);
    std::apply([&](auto&... s) { (s.update_archetypes(world), ...); }, items_);
  }

  DrawResult draw(fw::World& world, TrackedRenderPass& pass, fw::Entity view, const P& item) override {
    auto fetched = params_.get_checked(world);
    if (!fetched) fw::fatal(std::string(fw::UNWRAP_FAILED) + ": " + describe(fetched.error()));
    auto& params = *fetched;
    const fw::Tick now = world.change_tick();
    // Every step's view item, or the first failure.
    auto views = std::apply(
        [&](auto&... s) { return std::make_tuple(s.get_matched(world, view, now, now)...); }, views_);
    std::optional<DrawFailure> view_failure;
    std::apply(
        [&](const auto&... v) {
          (check_view(v, view_failure), ...);
        },
        views);
    if (view_failure) return fw::unexpected(*view_failure);
    const fw::Entity entity = item.entity().render;
    auto items = std::apply(
        [&](auto&... s) { return std::make_tuple(s.get_matched(world, entity, now, now)...); }, items_);
    const RenderCommandOutcome outcome = run<0>(item, views, items, params, pass);
    if (outcome.kind == RenderCommandOutcome::Kind::Failure) {
      return fw::unexpected(DrawFailure{DrawFailure::Kind::RenderCommandFailure, outcome.message});
    }
    return {};
  }

private:
  template <class R>
  static void check_view(const R& lookup, std::optional<DrawFailure>& failure) {
    if (failure || lookup) return;
    failure = DrawFailure{lookup.error().kind == fw::QueryEntityErrorKind::NoSuchEntity
                              ? DrawFailure::Kind::ViewEntityNotFound
                              : DrawFailure::Kind::InvalidViewQuery,
                          {}};
  }
  static std::string describe(const fw::ParamValidation& v) {
    std::string out = v.field.empty() ? std::string("a parameter") : v.field;
    return out + " failed validation: " + v.message;
  }

  template <std::size_t I, class Views, class Items, class Params>
  static RenderCommandOutcome run(const P& item, Views& views, Items& items, Params& params, TrackedRenderPass& pass) {
    if constexpr (I == sizeof...(Steps)) {
      return RenderCommandOutcome::success();
    } else {
      using Step = std::tuple_element_t<I, std::tuple<Steps...>>;
      auto& item_lookup = std::get<I>(items);
      const auto* item_value = item_lookup ? &*item_lookup : nullptr;
      const RenderCommandOutcome outcome = Step::render(item, *std::get<I>(views), item_value, std::get<I>(params), pass);
      if (outcome.kind != RenderCommandOutcome::Kind::Success) return outcome;
      return run<I + 1>(item, views, items, params, pass);
    }
  }

  fw::SystemState<typename Steps::Param...> params_;
  std::tuple<fw::QueryState<typename Steps::ViewQuery>...> views_;
  std::tuple<fw::QueryState<typename Steps::ItemQuery>...> items_;
};

// Registers command C for phase item P in the render sub-app and returns it,
// so calls chain. Fatal when P's registry does not exist yet.
template <class P, class C>
fw::SubApp& add_render_command(fw::SubApp& render_app) {
  auto function = std::make_unique<RenderCommandDrawFunction<P, C>>(render_app.world());
  auto* registry = render_app.world().template get_resource<DrawFunctions<P>>();
  if (!registry) {
    fw::fatal("DrawFunctions<" + fw::detail::type_name<P>() +
              "> must be added to the world as a resource before adding render commands to it");
  }
  registry->write()->add(fw::TypeId::of<C>(), std::move(function));
  return render_app;
}

}  // namespace kelvo::render
