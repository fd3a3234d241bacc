#include "host/keys/pc_keys.h"

#include "host/keys/scan_codes.h"

namespace kestrelon::host {

namespace {

// Scan code alone, with Shift, with Ctrl, with Alt, in the order of SpecialKey.
struct SpecialScans {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr SpecialScans kSpecialScans[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 0},   {72, 72, 0, 0},     {73, 73, 132, 0},     {75, 75, 115, 0},
    {77, 77, 116, 0},   {79, 79, 117, 0},   {80, 80, 0, 0},       {81, 81, 118, 0},
    {82, 82, 0, 0},     {83, 83, 0, 0},     {0, 0, 114, 0},
};

// Alone, with Shift, with Ctrl, in the order of ControlKey. A scan code of 0 is no key.
struct ControlPresses {
  KeyPress plain, shift, ctrl;
};
constexpr ControlPresses kControlPresses[] = {
    {{27, scan::kEsc, 0}, {27, scan::kEsc, 0}, {27, scan::kEsc, 0}},
    {{13, scan::kEnter, 0}, {13, scan::kEnter, 0}, {10, scan::kEnter, 0}},
    {{9, scan::kTab, 0}, {0, scan::kTab, 0}, {0, 0, 0}},
    {{8, scan::kBackspace, 0}, {8, scan::kBackspace, 0}, {127, scan::kBackspace, 0}},
    {{32, scan::kSpace, 0}, {32, scan::kSpace, 0}, {32, scan::kSpace, 0}},
};

}  // namespace

std::uint8_t SpecialKeyScan(SpecialKey key, bool shift, bool ctrl, bool alt) {
  const SpecialScans& s = kSpecialScans[static_cast<int>(key)];
  return alt ? s.alt : ctrl ? s.ctrl : shift ? s.shift : s.plain;
}

std::optional<KeyPress> ControlKeyPress(ControlKey key, bool shift, bool ctrl, bool alt) {
  if (alt) return std::nullopt;
  const ControlPresses& p = kControlPresses[static_cast<int>(key)];
  const KeyPress press = ctrl ? p.ctrl : shift ? p.shift : p.plain;
  if (press.scan == 0) return std::nullopt;
  return press;
}

}  // namespace kestrelon::host
