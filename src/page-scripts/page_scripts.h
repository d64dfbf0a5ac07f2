#pragma once

#include <string_view>

// The scripts the main window's page runs, compiled in as UTF-8 text.
namespace nimbra::page_scripts {

// The whole bridge: injected at the start of every main-frame document.
extern const std::string_view bridge;

// The bridge's sections "titlebar" and "loading" (NIMBRA_TITLEBAR_SECTIONS in CMakeLists.txt),
// byte for byte: evaluated again after every finished load, when the page has a head and a body.
extern const std::string_view titlebar;

}  // namespace nimbra::page_scripts
