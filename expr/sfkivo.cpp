/*
 * Lets an expression call methods and read or set properties on what a Sprite icon holds, at two
 * levels: the icon's asset, fetched with GetIconAsset, and the sprite instance that a cached asset
 * gives. The four handlers first pass their arguments through SpriteIcon, and those that return a
 * value answer empty text on failure. Calls on a sprite turn Values into QelValues and back, and
 * the QelValues made on the way have to be released or handed to the conversion back. The
 * KivoBranch entries work on the asset and fall back to a stored file name when the asset does not
 * know the property.
 */
#include "expr/sfkivo.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/sfcontxt.h"
#include "expr/sfgen.h"
#include "expr/symdict.h"
#include "expr/var.h"
#include "modules/services.h"

namespace {

constexpr uint32_t kUnknownProperty = 0x800407D5;
// KivoSetIconProperty stores a new file name under this variable of the icon, and
// KivoGetIconProperty reads it before it evaluates kFileNameProperty, so both must keep using the
// same number.
constexpr uint16_t kFileNameOverride = 8438;
constexpr uint16_t kFileNameProperty = 1700;
constexpr size_t kFileNameTextMax = 408;

bool IsSymbolArg(const Value* v) { return ValueType(v) == kValueSymbol; }

// The Sprite icon an argument names, or 0.
uint32_t SpriteIcon(int argc, Value* argv) {
  // The count test guards both reads and also gives CallIcon and CallSprite, which do not check
  // argc themselves, an argc - 2 that cannot be negative.
  if (argc < 2 || ValueType(&argv[0]) != kValueInteger || !IsSymbolArg(&argv[1])) return 0;
  const uint32_t icon = RawIconArgument(argc, argv);
  return IsUsableIcon(icon) && NodeGetType(icon) == kNodeSprite ? icon : 0;
}

bool NameIs(uint32_t symbol, const char* name) {
  char text[64] = "";
  SymbolName(symbol, text, sizeof text);
  return StrCompareNoCaseAscii(text, name) == 0;
}

// Frees what result holds before the text goes in, so a failed call can hand over a partly filled
// result.
Value* EmptyText(Value* result) {
  FreeValue(result);
  SetValueText(result, "");
  return result;
}

SpriteInstance* NewestSprite(uint32_t icon) {
  Asset* a = Modules().AssetCacheFind(icon);
  return a ? Modules().AssetGetSpriteInstance(a) : nullptr;
}

// Arguments from argv[2] on go to the asset as plain Values, without conversion: with argc 5 the
// method gets three.
Value* CallIcon(Value* result, int argc, Value* argv) {
  const uint32_t icon = SpriteIcon(argc, argv);
  if (!icon) return EmptyText(result);
  Asset* a = nullptr;
  if (Modules().GetIconAsset(icon, kAssetForCall, &a) != kModuleOk || !a) return EmptyText(result);
  ClearValue(result);
  if (Modules().AssetCallMethod(a, ValueRefId(&argv[1]), argc - 2, argv + 2, result) != kModuleOk)
    return EmptyText(result);
  return result;
}

int32_t SetSpriteProperty(int argc, Value* argv) {
  const uint32_t icon = argc == 3 ? SpriteIcon(argc, argv) : 0;
  SpriteInstance* s = icon ? NewestSprite(icon) : nullptr;
  if (!s) return 0;
  QelValue v{};
  if (Modules().ValueToQelValue(&argv[2], &v, 0) != kModuleOk) return 0;
  const ModuleResult r = s->sprite->SetProperty(s->self, ValueRefId(&argv[1]), &v);
  Modules().QelValueRelease(&v);
  return r == kModuleOk ? 1 : 0;
}

Value* GetSpriteProperty(Value* result, int argc, Value* argv) {
  const uint32_t icon = argc == 2 ? SpriteIcon(argc, argv) : 0;
  SpriteInstance* s = icon ? NewestSprite(icon) : nullptr;
  if (!s) return EmptyText(result);
  QelValue v{};
  if (s->sprite->GetProperty(s->self, ValueRefId(&argv[1]), &v) != kModuleOk) {
    // A failed read may have left something in v, so it is released here. Once QelValueToValue has
    // been called with 1, v is not released again, whatever the outcome.
    Modules().QelValueRelease(&v);
    return EmptyText(result);
  }
  ClearValue(result);
  if (Modules().QelValueToValue(&v, result, 1) != kModuleOk) return EmptyText(result);
  return result;
}

Value* CallSprite(Value* result, int argc, Value* argv) {
  const uint32_t icon = SpriteIcon(argc, argv);
  SpriteInstance* s = icon ? NewestSprite(icon) : nullptr;
  if (!s) return EmptyText(result);
  const int32_t n = argc - 2;
  std::vector<QelValue> args;
  try {
    // Slot 0 stays empty and the arguments start at slot 1: argc 4 gives n = 2 and three slots,
    // with argv[2] in slot 1 and argv[3] in slot 2.
    args.resize(static_cast<size_t>(n) + 1);
  } catch (...) {
    return EmptyText(result);
  }
  int32_t made = 0;
  bool ok = true;
  for (; made < n; ++made) {
    if (Modules().ValueToQelValue(&argv[2 + made], &args[static_cast<size_t>(made) + 1], 0) != kModuleOk) {
      ok = false;
      break;
    }
  }
  QelValue out{};
  if (ok) ok = s->sprite->CallMethod(s->self, ValueRefId(&argv[1]), n + 1, args.data(), &out) == kModuleOk;
  ClearValue(result);
  if (ok) ok = Modules().QelValueToValue(&out, result, 1) == kModuleOk;
  else Modules().QelValueRelease(&out);
  // made counts the arguments converted, so a failure on the second one leaves it at 1 and only
  // slot 1 is released.
  for (int32_t i = made; i >= 1; --i) Modules().QelValueRelease(&args[static_cast<size_t>(i)]);
  return ok ? result : EmptyText(result);
}

std::string TextOf(const Value* value) {
  Value copy{};
  // The conversion works in place, so it is done on a copy, and the text is taken into a string
  // before that copy is unlocked and freed.
  if (CopyValue(&copy, value) != 0) return {};
  ConvertValue(&copy, kValueString);
  const char* t = LockValueText(&copy);
  std::string s = t ? t : "";
  UnlockValueText(&copy);
  FreeValue(&copy);
  return s;
}

// The icon's resolved node holds a stored file reference.
bool HoldsStoredFile(uint32_t icon) { return NodeHasProp73(icon) != 0; }

}  // namespace

// Returns 1 once the icon's asset has been asked, whatever the asset answered; 0 means that the
// icon is no Sprite or has no asset.
int32_t KivoSetIconProperty(uint32_t icon, uint32_t property, const Value* value) {
  if (NodeGetType(icon) != kNodeSprite) return 0;
  Asset* a = nullptr;
  if (Modules().GetIconAsset(icon, kAssetForCall, &a) != kModuleOk || !a) return 0;
  const ModuleResult r = Modules().AssetSetProperty(a, property, value);
  if (r == kUnknownProperty) {
    if (HoldsStoredFile(icon) && NameIs(property, "filename")) {
      // The piece names the file; loading it goes through the file specs and their refusals.
      std::string text = TextOf(value);
      if (text.size() > kFileNameTextMax) text.resize(kFileNameTextMax);
      Value v{};
      SetValueText(&v, text.c_str());
      AssignVariableFromText(icon, kFileNameOverride, &v);
      Modules().AssetReload(a);
    }
  } else if (NameIs(property, "filename") || NameIs(property, "pathname")) {
    Modules().AssetReload(a);
  }
  return 1;
}

void KivoGetIconProperty(uint32_t icon, uint32_t property, Value* out) {
  EmptyText(out);
  if (NodeGetType(icon) != kNodeSprite) return;
  Asset* a = nullptr;
  if (Modules().GetIconAsset(icon, kAssetForCall, &a) != kModuleOk || !a) return;
  Value got{};
  const ModuleResult r = Modules().AssetGetProperty(a, property, &got);
  if (r == kModuleOk) {
    // got is moved as it stands into out, which then owns its content, so the old content is freed
    // first and got is not freed on this path.
    FreeValue(out);
    *out = got;
    return;
  }
  FreeValue(&got);
  if (r != kUnknownProperty || !HoldsStoredFile(icon) || !NameIs(property, "filename")) return;
  Value v{};
  std::string text;
  // An override with empty text counts as none, and the evaluated property then supplies the name.
  if (ReadVariableValue(icon, kFileNameOverride, &v) && !(text = TextOf(&v)).empty()) {
    SetValueText(out, text.c_str());
    return;
  }
  Value e{};
  if (Engine().EvaluateIconProperty(icon, kFileNameProperty, &e, 0) == 0) SetValueText(out, TextOf(&e).c_str());
  FreeValue(&e);
}

MemHandle KivoAssetTypeList() {
  std::string text;
  AssetTypeEntry entry;
  // Positions start at 1 and the walk ends at the first one AssetTypeGetAt refuses; an entry of
  // another kind is skipped without ending it.
  for (int32_t i = 1; Modules().AssetTypeGetAt(nullptr, i, &entry); ++i) {
    if (entry.kind != 1) continue;
    char name[kSymbolNameMax + 1] = "";
    SymbolName(entry.symbol, name, sizeof name);
    char display[kModuleInfoTextSize] = "";
    Modules().AssetTypeDisplayName(&entry, display, sizeof display);
    char description[kModuleInfoTextSize] = "";
    Modules().GetKivoModuleInfo(entry.module, description, sizeof description);
    text += std::string(name) + "\r";
    text += std::string("    ") + (display[0] ? display : "???") + "\r";
    text += std::string("    ") + (description[0] ? description : "???") + "\r";
    text += std::string("    ") + (entry.local ? "local" : "global") + "\r";
  }
  return StrNewHandleN(text.c_str(), static_cast<int32_t>(text.size()));
}

void InstallKivoCallFunctions() {
  SetSysFuncHandler(31207, CallIcon);
  SetSysFuncHandler(31205, SetSpriteProperty);
  SetSysFuncHandler(31206, GetSpriteProperty);
  SetSysFuncHandler(31208, CallSprite);
  KivoBranch().setIconProperty = KivoSetIconProperty;
  KivoBranch().getIconProperty = KivoGetIconProperty;
  KivoBranch().assetTypeList = KivoAssetTypeList;
}
