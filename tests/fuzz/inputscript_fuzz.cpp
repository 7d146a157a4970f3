// Input scripts from arbitrary bytes: the parser either refuses them with a message naming a line, or gives
// steps that keep every bound (times in order and below a day, coordinates in 16 bits, buttons and keys the
// commands take, texts printable and short, shot names that cannot name another folder); nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/inscript.h"
#include "platform/input.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<plat::InputScriptStep> steps;
  std::string error;
  const bool ok = plat::ParseInputScript(reinterpret_cast<const char*>(data), size, &steps, &error);
  if (!ok) {
    Check(steps.empty());
    Check(!error.empty());
    return 0;
  }
  Check(steps.size() <= plat::kInputScriptMaxSteps);
  plat::DWORD previous = 0;
  int line = 0;
  for (const plat::InputScriptStep& s : steps) {
    Check(s.time >= previous && s.time < plat::kInputScriptMaxTime);
    Check(s.line > line);
    previous = s.time;
    line = s.line;
    switch (s.kind) {
      case plat::InputScriptStep::kMove:
      case plat::InputScriptStep::kClick:
        Check(s.x >= -32768 && s.x <= 32767 && s.y >= -32768 && s.y <= 32767);
        break;
      case plat::InputScriptStep::kDown:
      case plat::InputScriptStep::kUp:
        Check(s.code == plat::VK_LBUTTON || s.code == plat::VK_RBUTTON || s.code == plat::VK_MBUTTON);
        break;
      case plat::InputScriptStep::kKeyDown:
      case plat::InputScriptStep::kKeyUp:
      case plat::InputScriptStep::kKey:
        Check(s.code >= 1 && s.code <= 0xFE);
        break;
      case plat::InputScriptStep::kType:
        Check(!s.text.empty() && s.text.size() <= plat::kInputScriptMaxText);
        for (char c : s.text) Check(c >= 0x20 && c <= 0x7E);
        break;
      case plat::InputScriptStep::kShot:
        Check(!s.text.empty() && s.text.size() <= plat::kInputScriptMaxName);
        for (char c : s.text) Check(NameChar(c));
        break;
      case plat::InputScriptStep::kClose:
      case plat::InputScriptStep::kRepaint:
        break;
    }
  }
  return 0;
}
