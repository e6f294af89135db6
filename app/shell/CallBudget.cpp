#include "CallBudget.h"

namespace shell {
namespace {

// The same counting as the native side's decoding, level by level; it uses only what each script
// world has of its own, for it runs in the page's world and in the relay's. Values that cannot be
// copied (functions, symbols) count nothing here: the copy fails, and the call is rejected for that.
constexpr char kCheck[] = R"((function (maxValues, maxNesting) {
  "use strict";
  // Only the two fields: the native side reads no other, but every field is copied on the way.
  const isBytesRecord = function (value) {
    return value !== null && typeof value === "object" && !Array.isArray(value) &&
      value.type === "ArrayBuffer" && typeof value.data === "string" && Object.keys(value).length === 2;
  };
  return function (args, buffersAreBytes) {
    if (!Array.isArray(args)) return true;
    let left = maxValues;
    const spend = function (count) {
      left -= count;
      return left >= 0;
    };
    const fits = function (value, depth) {
      if (depth > maxNesting) return false;
      if (value === null || typeof value !== "object") return true;
      if (ArrayBuffer.isView(value) && !(value instanceof DataView))
        return spend(value.length) && (value.length === 0 || depth < maxNesting);
      if (Array.isArray(value)) {
        if (!spend(value.length)) return false;
        for (let i = 0; i < value.length; i++)
          if (!fits(value[i], depth + 1)) return false;
        return true;
      }
      const keys = Object.keys(value);
      if (!spend(keys.length)) return false;
      for (const key of keys)
        if (!fits(value[key], depth + 1)) return false;
      return true;
    };
    if (!spend(args.length)) return false;
    for (let i = 0; i < args.length; i++) {
      const arg = args[i];
      if (isBytesRecord(arg) || (buffersAreBytes && (arg instanceof ArrayBuffer || ArrayBuffer.isView(arg))))
        continue;
      if (!fits(arg, 1)) return false;
    }
    return true;
  };
}))";

}  // namespace

std::string callBudgetScript()
{
    return std::string(kCheck) + "(" + std::to_string(kMaxValuesPerMessage) + ", " + std::to_string(kMaxNesting) + ")";
}

}  // namespace shell
