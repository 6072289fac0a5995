// Whether the web view's document takes scripts, as a function of the top
// frame's load steps: a table from step sequences to the answer.
#include <gtest/gtest.h>

#include <initializer_list>

#include "host/page_load.h"

namespace {

using brimvale::host::after_load_step;
using brimvale::host::LoadStep;
using brimvale::host::PageLoad;
using brimvale::host::takes_scripts;

constexpr LoadStep S = LoadStep::started;
constexpr LoadStep C = LoadStep::committed;
constexpr LoadStep E = LoadStep::ended;

PageLoad after(std::initializer_list<LoadStep> steps) {
  PageLoad load;
  for (LoadStep step : steps) load = after_load_step(load, step);
  return load;
}

TEST(HostPageLoad, ScriptsReachTheShownDocumentAndWaitForOneOnItsWay) {
  struct Case {
    const char* what;
    std::initializer_list<LoadStep> steps;
    bool takes;
  } cases[] = {
      {"nothing loaded yet", {}, false},
      {"the first load has started", {S}, false},
      {"the first load failed: no document to take them", {S, E}, false},
      {"the first document committed", {S, C}, true},
      {"the first document finished", {S, C, E}, true},
      {"another load started over it", {S, C, E, S}, false},
      {"that load committed its document", {S, C, E, S, C}, true},
      // Failed, stopped, or its response saved as a download: the old document stays.
      {"that load ended without a document", {S, C, E, S, E}, true},
      {"ended without one, then a real load started", {S, C, E, S, E, S}, false},
      {"a load cancelled by the next, which commits", {S, C, E, S, E, S, C}, true},
      {"a load started before the shown one finished", {S, C, S}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(takes_scripts(after(c.steps)), c.takes) << c.what;
}

TEST(HostPageLoad, AnEndWithoutCommitKeepsTheDocumentThatWasShown) {
  EXPECT_EQ(after({S, C, E, S, E}), after({S, C, E}));
  EXPECT_EQ(after({S, E}), PageLoad{});
}

}  // namespace
