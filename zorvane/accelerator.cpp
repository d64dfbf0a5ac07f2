#include "zorvane/accelerator.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace zorvane {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Set the modifier `name` names; false when it is not a modifier.
bool apply_modifier(std::string_view name, Accelerator& acc) {
  for (auto n :
       {"CmdOrCtrl", "CommandOrControl", "CmdOrControl", "CommandOrCtrl", "Control", "Ctrl"}) {
    if (iequals(name, n)) return acc.control = true;
  }
  for (auto n : {"Cmd", "Command", "Super", "Meta"}) {
    if (iequals(name, n)) return acc.super = true;
  }
  for (auto n : {"Alt", "Option", "AltGr"}) {
    if (iequals(name, n)) return acc.alt = true;
  }
  if (iequals(name, "Shift")) return acc.shift = true;
  return false;
}

// The canonical name of a key, or empty when `name` is not one.
std::string canonical_key(std::string_view name) {
  if (name.size() == 1) {
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isgraph(c)) return std::string(name);
    return {};
  }
  struct Alias {
    std::string_view name, canonical;
  };
  static constexpr std::array<Alias, 22> kNamed{{
      {"Space", "Space"},         {"Tab", "Tab"},           {"Enter", "Enter"},
      {"Return", "Enter"},        {"Escape", "Escape"},     {"Esc", "Escape"},
      {"Backspace", "Backspace"}, {"Delete", "Delete"},     {"Del", "Delete"},
      {"Insert", "Insert"},       {"Home", "Home"},         {"End", "End"},
      {"PageUp", "PageUp"},       {"PageDown", "PageDown"}, {"Up", "Up"},
      {"Down", "Down"},           {"Left", "Left"},         {"Right", "Right"},
      {"ArrowUp", "Up"},          {"ArrowDown", "Down"},    {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
  }};
  for (const auto& a : kNamed) {
    if (iequals(name, a.name)) return std::string(a.canonical);
  }
  if (iequals(name, "Plus")) return "+";
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    int n = 0;
    for (char c : name.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
      n = n * 10 + (c - '0');
    }
    if (name[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return {};
}

}  // namespace

nimbra::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return nimbra::err("invalid accelerator \"" + std::string(text) + "\": " + std::string(reason));
  };
  if (text.empty()) return fail("empty");

  // "...++" names the "+" key itself; otherwise every "+" separates two parts.
  std::string_view rest = text;
  std::string_view key_text;
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
    key_text = "+";
    rest.remove_suffix(2);
  } else if (rest == "+") {
    key_text = "+";
    rest = {};
  } else {
    size_t last = rest.rfind('+');
    if (last == std::string_view::npos) {
      key_text = rest;
      rest = {};
    } else {
      key_text = rest.substr(last + 1);
      rest = rest.substr(0, last);
    }
    if (key_text.empty()) return fail("no key after the last \"+\"");
  }

  Accelerator acc;
  for (bool more = !rest.empty(); more;) {
    size_t plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    if (part.empty()) return fail("empty part");
    if (!apply_modifier(part, acc)) return fail("unknown modifier \"" + std::string(part) + "\"");
    more = plus != std::string_view::npos;
    if (more) rest = rest.substr(plus + 1);
  }

  acc.key = canonical_key(key_text);
  if (acc.key.empty()) {
    // A modifier alone, or a modifier in the key's place, is a shortcut with no key.
    Accelerator probe;
    if (apply_modifier(key_text, probe)) return fail("no key");
    return fail("unknown key \"" + std::string(key_text) + "\"");
  }
  return acc;
}

std::string to_string(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "Control+";
  if (accelerator.super) out += "Super+";
  if (accelerator.alt) out += "Alt+";
  if (accelerator.shift) out += "Shift+";
  return out + accelerator.key;
}

}  // namespace zorvane
