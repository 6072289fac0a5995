#pragma once
// Whether a script handed to the web view reaches a document, followed
// through the steps of the top frame's loads. A load that starts may replace
// the shown document, and a script run in the outgoing one is lost with it.
// But a load can also end without a document of its own (it failed, was
// stopped, or its response was saved as a download): the document that was
// shown then stays, and takes scripts again.
//
// Pure, so every order of steps is checked on any machine; each backend maps
// its web view's load events onto these steps.
namespace brimvale::host {

enum class LoadStep {
  started,    // a load of the top frame began; its document may replace the shown one
  committed,  // the load's document replaced the shown one
  ended,      // the load is over, whether or not it committed
};

struct PageLoad {
  bool shown = false;      // a committed document is in the view
  bool replacing = false;  // a load has started and has neither committed nor ended
  bool operator==(const PageLoad&) const = default;
};

constexpr PageLoad after_load_step(PageLoad load, LoadStep step) {
  switch (step) {
    case LoadStep::started:
      return {load.shown, true};
    case LoadStep::committed:
      return {true, false};
    case LoadStep::ended:
      return {load.shown, false};
  }
  return load;
}

constexpr bool takes_scripts(PageLoad load) { return load.shown && !load.replacing; }

}  // namespace brimvale::host
