// Inserts and removes pushed one after another for one entity are applied
// with one move of its row when nothing runs on the way, and runs of one
// insert, remove or despawn each over many entities are applied in one pass.
// Each script here is played twice, once as written and once with a command
// that does nothing after every command (so no two records of one entity, or
// of one type, are ever neighbours and each runs on its own), and the two
// worlds must agree in every table's
// rows, values and ticks, in every entity's place, in the removals recorded,
// and in what commands, hooks and observers saw on the way; the change
// summaries of both must cover every row.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fw/ecs.hpp"

namespace {

using fw::Entity;

// The component that spawn_xs gives each entity, so most scripts start from rows in the {X} table.
struct X {
  int v = 0;
};
struct A {
  int v = 0;
};
struct B {
  double v = 0;
};
struct C {
  std::string s;  // not trivially copyable: moved by its own constructor
};
// "c<i>", appended rather than prefixed: GCC 12 at -O2 warns (-Wrestrict) on
// the inlined copy of `"c" + std::to_string(i)`, which inserts in place.
C c_named(std::size_t i) {
  std::string s = "c";
  s += std::to_string(i);
  return C{std::move(s)};
}
struct Tag {};
// A source of distinct component types: 40 at once to make a long run, or a single one that the
// world has never registered.
template <int I>
struct Many {};
struct Hooked {
  int v = 0;
};
struct Watched {
  int v = 0;
};
struct Needs {
  int v = 0;
};
// The default of 7 tells a value made by the requirement from one that a script inserted itself.
struct Needed {
  int v = 7;
};

// Hooks, observers, handlers and queued closures keep a reference to this object, so it has to
// stay in place for the whole play.
struct Played {
  fw::World w;
  fw::CommandQueue q;
  std::vector<std::string> seen;  // what commands, hooks and observers saw
};

// Commands for one play: `then()` after each command keeps every record on
// its own when the play is not grouped.
struct Cmds {
  fw::Commands& c;
  bool grouped;
  void then() {
    // The empty closure is a record of its own. It changes nothing in the world and only keeps the
    // records around it from being neighbours.
    if (!grouped) c.queue([](fw::World&) {});
  }
  template <class... T>
  void insert(Entity e, T... v) {
    // The whole pack goes in as one bundle, so insert(e, A, B) counts as a single command.
    c.entity(e).insert(std::move(v)...);
    then();
  }
  template <class... T>
  void try_insert(Entity e, T... v) {
    c.entity(e).try_insert(std::move(v)...);
    then();
  }
  template <class... T>
  void remove(Entity e) {
    c.entity(e).remove<T...>();
    then();
  }
  template <class... T>
  void try_remove(Entity e) {
    c.entity(e).try_remove<T...>();
    then();
  }
};

void frame(Played& p, bool grouped, const std::function<void(Cmds&)>& fill) {
  {
    // The handle ends with the inner block, so everything fill records is in the queue before any
    // of it is applied.
    fw::Commands c(p.q, p.w.entities());
    Cmds cmds{c, grouped};
    fill(cmds);
  }
  p.w.apply_commands(p.q);
}

std::string describe(fw::World& w, Entity e) {
  // An id that is reserved but not yet an entity also reads as dead.
  if (!w.is_alive(e)) return "dead";
  std::string s;
  if (const X* x = w.get<X>(e)) s += " X" + std::to_string(x->v);
  if (const A* a = w.get<A>(e)) s += " A" + std::to_string(a->v);
  if (const B* b = w.get<B>(e)) s += " B" + std::to_string(b->v);
  if (const C* c = w.get<C>(e)) s += " C" + c->s;
  if (w.contains<Tag>(e)) s += " Tag";
  if (const Hooked* h = w.get<Hooked>(e)) s += " Hooked" + std::to_string(h->v);
  if (const Watched* h = w.get<Watched>(e)) s += " Watched" + std::to_string(h->v);
  if (const Needed* n = w.get<Needed>(e)) s += " Needed" + std::to_string(n->v);
  return s;
}

// A custom command noting what a command between the runs can see.
void note(Cmds& c, Played& p, std::vector<Entity> es) {
  // Recorded through c.c, with no then() after it, since the note already separates the records
  // around it. The entity list is copied because the closure runs after fill has returned.
  c.c.queue([&p, es](fw::World& w) {
    std::string s = "note";
    for (Entity e : es) s += " [" + describe(w, e) + "]";
    p.seen.push_back(s);
  });
}

void log_errors(Played& p) {
  p.w.insert_resource(fw::CommandErrorHandler{[&p](std::string_view cmd, Entity e) {
    // Errors go into the same list as hooks and observers, so their order relative to those is
    // compared as well.
    p.seen.push_back("error " + std::string(cmd) + " " + fw::to_string(e));
  }});
}

std::vector<Entity> spawn_xs(Played& p, int n) {
  std::vector<Entity> es;
  // Spawned directly, not through the queue, so the rows are in place before the frame. es[i]
  // holds X{i}, which makes a mixed-up row visible.
  for (int i = 0; i < n; ++i) es.push_back(p.w.spawn(X{i}).id());
  return es;
}

struct Script {
  const char* name;
  std::function<void(Played&, bool grouped)> play;
};

const std::vector<Script>& scripts() {
  // Built on the first call and kept. The scripts capture nothing, so the two plays of a script
  // share no state.
  static const std::vector<Script> all{
      {"three inserts in a row, rows already in the tables",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 40);
         p.w.spawn(X{-1}, A{-1});  // the tables on the way hold rows too
         p.w.spawn(X{-2}, A{-2}, B{-2});
         // Puts the spawns above on an older tick than the frame's writes, so a tick carried over
         // wrongly would show in state().
         p.w.increment_change_tick();
         frame(p, g, [&](Cmds& c) {
           // Takes 14 of the 40 rows, spread over the {X} table, so the rows that stay must still
           // be found at their recorded places afterwards.
           for (std::size_t i = 0; i < es.size(); i += 3) {
             c.insert(es[i], A{static_cast<int>(i)});
             c.insert(es[i], B{1.5});
             c.insert(es[i], c_named(i), Tag{});
           }
         });
       }},
      {"runs over several queue blocks",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 3000);
         frame(p, g, [&](Cmds& c) {
           for (std::size_t i = 0; i < es.size(); ++i) {
             c.insert(es[i], A{static_cast<int>(i)});
             c.insert(es[i], B{});
             // Every third entity ends in {A, B, Tag} and the others in {X, A, B, Tag}, so
             // neighbouring runs go to different tables. The grouped play records 10000 commands:
             // three for each of the 3000 entities and 1000 removes.
             if (i % 3 == 0) c.remove<X>(es[i]);
             c.insert(es[i], Tag{});
           }
         });
       }},
      {"insert then remove of the same component",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 12);
         p.w.increment_change_tick();
         frame(p, g, [&](Cmds& c) {
           c.insert(es[1], A{1});
           c.remove<A>(es[1]);  // back where it began: one by one
           c.insert(es[2], A{2});
           c.remove<A>(es[2]);
           // A comes and goes within the run, so the entity ends with X and B alone, and the
           // removal of A must still be recorded as in the single play.
           c.insert(es[2], B{2});
           c.insert(es[3], A{3});
           c.remove<A, X>(es[3]);
           // A{3} is dropped halfway and a new A comes in, so the entity ends with A{33} alone.
           c.insert(es[3], A{33});
           c.insert(es[11], A{11});  // the last row
           c.remove<A>(es[11]);
           c.insert(es[4], A{4}, B{4});
           c.remove<X>(es[4]);
           // X was removed just before, so this is a fresh X and not a replacement. With A gone as
           // well, the entity ends as X{44} and B{4}.
           c.insert(es[4], X{44});
           c.remove<A>(es[4]);
           c.remove<X>(es[5]);
           // Its only component was removed by the command before, so the path leads through the
           // empty table and back to {X} before A is added.
           c.insert(es[5], X{55});
           c.insert(es[5], A{5});
         });
       }},
      {"duplicate inserts and inserts over held components",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 8);
         p.w.increment_change_tick();
         frame(p, g, [&](Cmds& c) {
           c.insert(es[0], A{1});
           c.insert(es[0], A{2});
           // Three values of A for one entity: the last one wins, while B is new.
           c.insert(es[0], A{3}, B{3});
           c.insert(es[1], X{10});  // replaces the held X
           c.insert(es[1], A{11});
           // X is replaced on both sides of the insert of A, so the value that arrives must be 12,
           // not 10.
           c.insert(es[1], X{12});
           c.insert(es[2], X{20});  // only replacements: no move
           c.insert(es[2], X{21});
           c.insert(es[3], C{"first"});
           // The first C is replaced inside the run. It owns a string, so the dropped value needs
           // its destructor.
           c.insert(es[3], C{"second"}, Tag{});
           c.insert(es[3], Tag{});
         });
       }},
      {"removes of absent and of several, try variants",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 6);
         p.w.spawn(X{0}, A{0}, B{0});
         frame(p, g, [&](Cmds& c) {
           c.remove<B>(es[0]);  // absent: no change
           c.insert(es[0], A{1}, B{1});
           // C is not held, so only A and B go and the entity is back at {X} before Tag is added.
           c.remove<A, B, C>(es[0]);
           c.insert(es[0], Tag{});
           // The try variants are mixed with each other here on a living entity, where they must
           // act like the plain ones. The entity ends with A and B.
           c.try_insert(es[1], A{2});
           c.try_remove<X>(es[1]);
           c.try_insert(es[1], B{2});
           c.remove<Tag>(es[2]);  // never registered before this
           c.insert(es[2], A{3});
           c.remove<Many<9>>(es[2]);
           c.insert(es[2], B{3});
           // Names one type twice in a single remove. The entity keeps X and B, and the removal
           // must be recorded as in the single play.
           c.remove<A, A>(es[2]);
         });
       }},
      {"a despawn in the run",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 6);
         p.w.insert_resource(fw::CommandErrorHandler{[&p](std::string_view cmd, Entity e) {
           p.seen.push_back("error " + std::string(cmd) + " " + fw::to_string(e));
         }});
         frame(p, g, [&](Cmds& c) {
           c.insert(es[1], A{1});
           c.insert(es[1], B{1});
           c.c.entity(es[1]).despawn();
           // The entity is dead from here on. This insert and the later remove report an error,
           // while the try_insert between them stays silent.
           c.insert(es[1], C{"late"});
           c.try_insert(es[1], A{2});
           c.remove<A>(es[1]);
           c.insert(es[2], A{2});
           c.insert(es[2], B{2});
         });
       }},
      {"other entities' commands interleaved, a command between",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 10);
         frame(p, g, [&](Cmds& c) {
           for (int round = 0; round < 3; ++round) {
             for (std::size_t i = 0; i < es.size(); ++i) {
               if (round == 0) c.insert(es[i], A{static_cast<int>(i)});
               // 7 and 10 share no factor, so each entity gets exactly one B, in the order 0, 7,
               // 4, 1, 8, 5, 2, 9, 6, 3. This differs from the order in which A was inserted.
               if (round == 1) c.insert(es[(i * 7) % es.size()], B{static_cast<double>(i)});
               if (round == 2 && i % 2 == 0) c.remove<X>(es[i]);
             }
           }
           c.insert(es[0], C{"a"});
           c.insert(es[0], Tag{});
           // Here es[0] has lost its X and shows A0, B0.000000, Ca and Tag, while es[1] shows X1,
           // A1 and B3.000000. Seeing X100, or a Tag on es[1], would mean that a later command ran
           // ahead of the note.
           note(c, p, {es[0], es[1]});
           c.insert(es[0], X{100});
           c.insert(es[1], Tag{});
           c.insert(es[0], A{100});
           note(c, p, {es[0], es[1]});
         });
       }},
      {"reserved and spawned entities",
       [](Played& p, bool g) {
         frame(p, g, [&](Cmds& c) {
           for (int i = 0; i < 5; ++i) {
             // The id is only reserved while recording and becomes an entity during the apply, so
             // its run starts with no components. The one spawned below already has X.
             const Entity e = c.c.spawn_empty().id();
             c.insert(e, A{i});
             c.insert(e, B{});
             const Entity s = c.c.spawn(X{i}).id();
             c.insert(s, A{i});
             c.insert(s, Tag{});
           }
         });
       }},
      {"a direct spawn after a run into its table",
       [](Played& p, bool g) {
         // The run's row opens a chunk with an older tick; the spawn after
         // it lands in that chunk at the tick of its table's last spawns.
         const Entity old = p.w.spawn(X{-1}).id();
         p.w.increment_change_tick();
         std::vector<Entity> es;
         for (int i = 0; i < 40; ++i) es.push_back(p.w.spawn(X{i}, A{i}, B{}).id());
         // Drops the last eight of 40 rows and leaves 32, so the run puts old into row 32, where a
         // new chunk begins.
         for (int i = 32; i < 40; ++i) p.w.despawn(es[static_cast<std::size_t>(i)]);
         frame(p, g, [&](Cmds& c) {
           c.insert(old, A{-1});
           c.insert(old, B{-1});
         });
         p.w.spawn(X{99}, A{99}, B{});
       }},
      {"more ids than one group holds",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 3);
         frame(p, g, [&](Cmds& c) {
           // Gives one entity 40 more component types, and A follows. However the run is divided,
           // the entity must end with X, all 40 and A.
           [&]<int... I>(std::integer_sequence<int, I...>) {
             (c.insert(es[1], Many<I>{}), ...);
           }(std::make_integer_sequence<int, 40>{});
           c.insert(es[1], A{1});
         });
       }},
      {"hooks on the way",
       [](Played& p, bool g) {
         auto& hooks = p.w.register_component_hooks<Hooked>();
         // Makes one logging hook per event. The values of A and B it prints show how far the
         // entity's commands had got when the hook ran.
         const auto log = [&p](const char* what) {
           return [&p, what](fw::DeferredWorld& w, fw::HookContext ctx) {
             const A* a = w.get<A>(ctx.entity);
             const B* b = w.get<B>(ctx.entity);
             p.seen.push_back(std::string(what) + " a " + (a ? std::to_string(a->v) : "-") + " b " +
                              (b ? std::to_string(b->v) : "-"));
           };
         };
         hooks.on_add = log("add");
         hooks.on_insert = log("insert");
         hooks.on_replace = log("replace");
         hooks.on_remove = log("remove");
         const auto es = spawn_xs(p, 5);
         frame(p, g, [&](Cmds& c) {
           c.insert(es[0], A{1});
           // B is not there yet, so the line must read "add a 1 b -". Carrying the later B{1}
           // along early would print its value instead.
           c.insert(es[0], Hooked{1});
           c.insert(es[0], B{1});
           c.insert(es[0], Hooked{2});
           c.remove<Hooked>(es[0]);
           c.insert(es[0], A{2});
           c.insert(es[1], A{3});
           c.insert(es[1], B{3});
         });
       }},
      {"a hook queues commands on the way",
       [](Played& p, bool g) {
         // The hook's commands wait in the world's queue: a run after it may
         // not move rows past them, or they would see the run's end state.
         const auto es = spawn_xs(p, 4);
         auto& hooks = p.w.register_component_hooks<Hooked>();
         // Set before the first Hooked is stored. The closure keeps its own copy of the entity
         // list, because it runs later, during the frame.
         hooks.on_add = [&p, es](fw::DeferredWorld& w, fw::HookContext ctx) {
           fw::Commands c = w.commands();
           c.entity(ctx.entity).insert(Tag{});
           c.entity(es[1]).insert(B{9});
           c.queue([&p, es](fw::World& world) {
             p.seen.push_back("queued by the hook [" + describe(world, es[1]) + "] [" + describe(world, es[2]) + "]");
           });
           // Queued behind the closure that describes es[2], so that description should still find
           // its X.
           c.entity(es[2]).remove<X>();
         };
         frame(p, g, [&](Cmds& c) {
           c.insert(es[0], A{1});
           c.insert(es[0], Hooked{1});
           c.insert(es[0], B{1});
           // The hook's commands name es[1] and es[2] too. Their description shows whether this
           // run, or the one on es[2], got ahead of what the hook queued.
           c.insert(es[1], A{2});
           c.insert(es[1], C{"one"});
           c.remove<X>(es[1]);
           c.insert(es[2], A{3});
           c.insert(es[2], B{3});
           // No command of the hook names es[3], so this is a plain run behind the contested ones.
           c.insert(es[3], A{4});
           c.insert(es[3], B{4});
         });
       }},
      {"an observer on the way, one added between",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 5);
         fw::add_observer(p.w, [&p](fw::On<fw::Add, Watched> on, fw::Query<const A&> as) {
           const auto a = as.get(on.target());
           // A was inserted before Watched, so the observer finds it and notes 1. A dash would
           // mean that the target had no A yet.
           p.seen.push_back("watched a " + (a ? std::to_string(a->get().v) : std::string("-")));
         });
         frame(p, g, [&](Cmds& c) {
           c.insert(es[0], A{1});
           c.insert(es[0], Watched{1});
           c.insert(es[0], B{1});
           c.insert(es[1], A{2});
           c.insert(es[1], B{2});
           // The observer starts to exist in the middle of the batch. The insert and remove of B
           // on es[2] come after it and cancel out, yet the removal must still be seen.
           c.c.queue([&p](fw::World& w) {
             fw::add_observer(w, [&p](fw::On<fw::Remove, B> on) { p.seen.push_back("b gone " + fw::to_string(on.target())); });
           });
           c.insert(es[2], B{3});
           c.remove<B>(es[2]);
           c.insert(es[2], A{3});
         });
       }},
      {"required components on the way",
       [](Played& p, bool g) {
         // Must come before any Needs is stored, or the registration is refused. The extra
         // parentheses keep the macro from splitting the template arguments at the comma.
         ASSERT_TRUE((p.w.register_required_components<Needs, Needed>()));
         const auto es = spawn_xs(p, 4);
         frame(p, g, [&](Cmds& c) {
           c.insert(es[0], A{1});
           c.insert(es[0], Needs{1});
           c.insert(es[0], B{1});
           c.insert(es[1], Needed{2});
           // Needed{2} is already held, so the requirement must leave it at 2. On es[0], which has
           // none, Needs brings in the default 7.
           c.insert(es[1], Needs{2});
           c.insert(es[1], A{2});
         });
       }},
      // Runs of one command over many entities (one record each).
      {"one insert each over many entities, some that cannot take the short way",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 40);
         log_errors(p);
         p.w.insert(es[9], A{-9});          // replaced
         p.w.insert(es[20], B{-20});        // another table, then back
         p.w.increment_change_tick();
         frame(p, g, [&](Cmds& c) {
           // es[5] is dead when the loop reaches it. Since 5 % 7 is 5, it gets the plain insert,
           // which reports an error in the middle of the pass.
           c.c.entity(es[5]).despawn();
           for (std::size_t i = 0; i < es.size(); ++i) {
             if (i == 25) c.insert(c.c.spawn_empty().id(), A{-25});  // from the empty table
             // True for 3, 10, 17, 24, 31 and 38, so try_insert records are mixed into a long row
             // of plain ones.
             if (i % 7 == 3) {
               c.try_insert(es[i], A{static_cast<int>(i)});
             } else {
               c.insert(es[i], A{static_cast<int>(i)});
             }
           }
           // A second pass, over 14 entities, among them es[9], whose A was replaced and not
           // added.
           for (std::size_t i = 0; i < es.size(); i += 3) c.insert(es[i], c_named(i));
         });
       }},
      {"one insert each over queue blocks and back out",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 3000);
         frame(p, g, [&](Cmds& c) {
           for (std::size_t i = 0; i < es.size(); ++i) c.insert(es[i], A{static_cast<int>(i)});
         });
         p.w.increment_change_tick();
         frame(p, g, [&](Cmds& c) {
           for (std::size_t i = 0; i < es.size(); i += 2) c.remove<A>(es[i]);
           // Half the entities have already lost A, so for them only X goes. All 3000 end with no
           // components, and each loses A exactly once over the two loops.
           for (std::size_t i = 0; i < es.size(); ++i) c.try_remove<A, X>(es[i]);
         });
       }},
      {"one remove each, held in part, none, dead, watched",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 30);
         log_errors(p);
         p.w.register_component_hooks<Hooked>().on_remove = [&p](fw::DeferredWorld&, fw::HookContext ctx) {
           p.seen.push_back("hooked gone " + fw::to_string(ctx.entity));
         };
         for (std::size_t i = 0; i < es.size(); i += 2) p.w.insert(es[i], A{1});
         p.w.insert(es[13], Hooked{1});
         frame(p, g, [&](Cmds& c) {
           c.c.entity(es[4]).despawn();
           // B is held by none of them and A by the even ones only, so the odd rows must stay
           // where they are. es[4] is dead and reports an error.
           for (std::size_t i = 0; i < es.size(); ++i) c.remove<A, B>(es[i]);
           // Only es[13] holds Hooked, so the hook fires once while the rest of the pass changes
           // nothing.
           for (std::size_t i = 0; i < es.size(); ++i) c.remove<Hooked>(es[i]);
           for (std::size_t i = 0; i < es.size(); ++i) c.remove<Many<3>>(es[i]);  // never registered
         });
       }},
      {"one despawn each: dead, with children, watched, scoped observers",
       [](Played& p, bool g) {
         const auto es = spawn_xs(p, 30);
         log_errors(p);
         p.w.register_component_hooks<Hooked>().on_despawn = [&p](fw::DeferredWorld&, fw::HookContext ctx) {
           p.seen.push_back("hooked despawned " + fw::to_string(ctx.entity));
         };
         p.w.insert(es[7], Hooked{7});
         // Dies together with es[11], so the explicit despawn of the child after the loop meets a
         // dead entity and reports an error.
         const Entity kid = p.w.spawn(X{100}, fw::ChildOf{es[11]}).id();
         // Bound to es[20] alone, so the Tag that the late entity gets at the end must not reach
         // it.
         p.w.entity(es[20]).observe([&p](fw::On<fw::Add, Tag> on) { p.seen.push_back("tagged " + fw::to_string(on.target())); });
         p.w.insert(es[23], A{23});
         frame(p, g, [&](Cmds& c) {
           // Kills es[3] before the loop, so the loop's plain despawn of it is the one that
           // reports an error.
           c.c.entity(es[3]).despawn();
           for (std::size_t i = 0; i < es.size(); ++i) {
             if (i % 5 == 1) {
               c.c.entity(es[i]).try_despawn();
             } else {
               c.c.entity(es[i]).despawn();
             }
             // The despawns go through c.c and not through a wrapper of Cmds, so the separating
             // command has to be added by hand.
             c.then();
           }
           c.c.entity(kid).despawn();
           c.then();
           const Entity late = c.c.spawn(X{-1}).id();
           c.insert(late, Tag{});
         });
       }},
  };
  return all;
}

// Every table's components and rows, values (byte for byte), ticks and
// whether the summaries cover the rows; every placed entity's location; the
// removals recorded per component.
std::vector<std::string> state(const fw::World& w) {
  std::vector<std::string> out;
  const fw::Tick now = w.change_tick();
  // A summary covers a row when the row's tick is not later than the summary, as seen from the
  // current tick.
  const auto covers = [&](fw::Tick summary, fw::Tick row) { return !fw::is_later(row, summary, now); };
  // Tables are listed by id with their components, so both plays must create the same tables in
  // the same order, including those an entity only passes through.
  for (std::uint32_t t = 0; t < w.table_count(); ++t) {
    const fw::detail::Table& table = w.table(fw::TableId{t});
    std::string s = "table " + std::to_string(t) + " [";
    for (fw::ComponentId c : table.components) s += w.component_info(c).name + " ";
    s += "] rows";
    for (std::size_t r = 0; r < table.size(); ++r) {
      const Entity e = table.entities[r];
      s += " " + std::to_string(e.to_bits());
      const fw::Entities::Meta* m = w.entity_meta(e);
      // The link must hold both ways: the table lists the entity, and the entity's own record
      // names this table and row.
      if (!m || m->location.table != t || m->location.row != r) s += "(misplaced)";
    }
    out.push_back(s);
    for (const fw::detail::Column& col : table.columns) {
      std::string cs = "  column " + w.component_info(col.info().id).name + " rows";
      // An empty component's one byte is padding: only its ticks count. A
      // string is compared by its text.
      const bool empty_type = col.info().is_marker;
      const bool text = col.info().id == w.get_component_id<C>();
      for (std::size_t r = 0; r < col.size(); ++r) {
        std::string bytes;
        if (text) {
          // The raw bytes of a string object can hold addresses, which differ between two worlds
          // with equal text.
          bytes = static_cast<const C*>(col.get(r))->s;
        } else if (!empty_type) {
          bytes.assign(static_cast<const char*>(col.get(r)), col.info().size);
        }
        // Each row is written as the hash of its value, then the tick it was added and the tick it
        // was changed. The hash keeps long values out of the failure output.
        cs += " " + std::to_string(std::hash<std::string>{}(bytes)) + "@" + std::to_string(col.added()[r].get()) +
              "/" + std::to_string(col.changed()[r].get());
        // Ticks are summed up twice, for the whole column and for each chunk of rows, and a row is
        // checked against both.
        const std::size_t k = fw::detail::chunk_of(r);
        if (!covers(col.added_summary(), col.added()[r]) || !covers(col.changed_summary(), col.changed()[r]) ||
            !covers(col.added_chunks()[k], col.added()[r]) || !covers(col.changed_chunks()[k], col.changed()[r])) {
          cs += "(uncovered)";
        }
      }
      out.push_back(cs);
    }
  }
  for (std::uint32_t c = 0; c < w.component_count(); ++c) {
    const fw::Messages<Entity>* removed = w.removed(fw::ComponentId{c});
    // A component with no record of removals adds no line, so having such a record in one play
    // only is a difference too.
    if (!removed) continue;
    std::string s = "removed " + w.component_info(fw::ComponentId{c}).name;
    for (const auto& m : removed->newer()) s += " " + fw::to_string(m.message);
    out.push_back(s);
  }
  out.push_back("entities " + std::to_string(w.entities().len()));
  return out;
}

TEST(EntityRun, a_run_of_inserts_and_removes_gives_the_world_one_by_one_gives) {
  for (const Script& script : scripts()) {
    // Names the script in the failure message, since all of them run through the same two checks.
    SCOPED_TRACE(script.name);
    Played grouped, single;
    script.play(grouped, true);
    script.play(single, false);
    EXPECT_EQ(state(grouped.w), state(single.w));
    // Equal end states are not enough: what hooks, observers, notes and the error handler saw must
    // match in content and order.
    EXPECT_EQ(grouped.seen, single.seen);
  }
}

// The point of a run: the tables on the way never hold the row, so their
// columns never grow.
TEST(EntityRun, the_tables_on_the_way_never_hold_the_row) {
  fw::World w;
  const Entity e = w.spawn(X{1}).id();
  fw::CommandQueue q;
  {
    fw::Commands c(q, w.entities());
    c.entity(e).insert(A{1}).insert(B{2}).insert(Tag{});
  }
  w.apply_commands(q);
  EXPECT_EQ(w.get<A>(e)->v, 1);
  EXPECT_EQ(w.get<B>(e)->v, 2.0);
  EXPECT_TRUE(w.contains<Tag>(e));
  std::size_t passed = 0;
  for (std::uint32_t t = 0; t < w.table_count(); ++t) {
    const fw::detail::Table& table = w.table(fw::TableId{t});
    // Leaves the {X} table where the row began and the table of four components where it ends.
    if (table.components.size() != 2 && table.components.size() != 3) continue;
    ++passed;  // {X, A} and {X, A, B}
    // A row that had passed through would leave allocated space behind after moving on, so
    // capacity is checked and not size.
    for (const fw::detail::Column& col : table.columns) EXPECT_EQ(col.capacity(), 0u);
  }
  // Guards the loop above, which would check nothing if the tables on the way did not exist.
  EXPECT_EQ(passed, 2u);
}

}  // namespace
