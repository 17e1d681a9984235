/*
 * Searches an X window tree depth first, testing each window before its children, and stops at the
 * first class match.
 */
#include "x_window_search.h"

#include <X11/Xutil.h>

namespace orvane::e2e {

std::optional<Window> find_window_by_class(Display* display, Window under, const std::string& window_class) {
  XClassHint hint{};
  if (XGetClassHint(display, under, &hint) != 0) {
    // Compared before the frees below, because res_class points to memory they release.
    const bool match = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return under;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A failed query ends only this branch; a calling loop goes on to the next sibling.
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window_by_class(display, children[i], window_class);
  // Stays null for a window without children.
  if (children) XFree(children);
  return found;
}

}  // namespace orvane::e2e
