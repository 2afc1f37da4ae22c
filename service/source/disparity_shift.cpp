// Command 204: moving the disparity offset by tenths and keeping it in the user configuration.
#include "disparity_shift.h"

#include <cmath>

#include "platform/configuration_nodes.h"
#include "qelt_log.h"
#include "request_line_limit.h"

namespace {

constexpr const char* kLogTag = "main";
constexpr const char* kConfigurationName = "default_configuration";
constexpr const char* kModuleName = "stream_center";
constexpr const char* kShiftOffsetKey = "shift_offset";
constexpr const char* kShiftSelectorKey = "shift_opt";
// Converts between an offset in rows and a count of tenths, so an offset of 0.5 rows is 5 tenths.
constexpr double kTenthsPerRow = 10.0;

// A status code as its 32-bit pattern, for the log.
unsigned Code(Result result) { return static_cast<std::uint32_t>(result); }

// Writes both keys into the tree; with `report` each key is logged.
Result PutDisparityOffset(FileConfigurationManager* store, const DisparityOffset& offset, bool report) {
  // shift_offset goes in before shift_opt. If the first write fails, the second is not tried. If
  // the second fails, the tree holds the new magnitude with the old selector, which is why
  // KeepDisparityOffset restores both keys.
  Result result = store->SetValue(kConfigurationName, kModuleName, kShiftOffsetKey, RECORD_TYPE_DOUBLE,
                                  &offset.offset, sizeof(offset.offset));
  if (result != RESULT_OK) {
    if (report) PrintLog(kLogTag, "QeltSetDisparityShift, save %s configuration failed\n", kShiftOffsetKey);
    return result;
  }
  if (report) PrintLog(kLogTag, "%s=%f\n", kShiftOffsetKey, offset.offset);
  // The selector is copied into an int32_t so that the bytes handed over for an integer record are
  // exactly four, whatever the size of int.
  const std::int32_t selector = offset.selector;
  result = store->SetValue(kConfigurationName, kModuleName, kShiftSelectorKey, RECORD_TYPE_INTEGER, &selector,
                           sizeof(selector));
  if (result != RESULT_OK) {
    if (report) PrintLog(kLogTag, "QeltSetDisparityShift, save %s configuration failed\n", kShiftSelectorKey);
    return result;
  }
  if (report) PrintLog(kLogTag, "%s=%d\n", kShiftSelectorKey, offset.selector);
  return RESULT_OK;
}

// Saves the tree into the user file and syncs it; with `report` a failure is logged.
Result SaveUserFile(FileConfigurationManager* store, bool report) {
  // The tree is synced only after a successful save. A failed save returns its code without a
  // sync, and Sync's own code is what this returns otherwise.
  Result result = store->Save();
  if (result != RESULT_OK) {
    if (report) PrintLog(kLogTag, "QeltSetDisparityShift, save user configuration failed, Ret=0x%08x\n", Code(result));
    return result;
  }
  result = store->Sync();
  if (result != RESULT_OK && report)
    PrintLog(kLogTag, "QeltSetDisparityShift, sync user configuration failed, Ret=0x%08x\n", Code(result));
  return result;
}

}  // namespace

double DisparityOffsetTenths(const DisparityOffset& offset) {
  // A nonzero selector means positive. For example, {0.3, 0} gives round(-3.0) = -3, and {0.19999,
  // 1} gives round(1.9999) = 2, so double error is absorbed here.
  const double sign = offset.selector != 0 ? 1.0 : -1.0;
  return std::round(offset.offset * sign * kTenthsPerRow);
}

DisparityOffset DisparityOffsetOfTenths(double tenths) {
  // The magnitude of a count of tenths at or below zero is |tenths|: -tenths would make zero -0.0.
  if (tenths > 0.0) return {tenths / kTenthsPerRow, 1};
  // For -3 tenths this gives {0.3, 0}, for 2 it gives {0.2, 1}, and for 0 it gives {0.0, 0}.
  return {std::fabs(tenths) / kTenthsPerRow, 0};
}

DisparityOffset NextDisparityOffset(DisparityOffset current, std::int32_t step) {
  // From {0.5, 1}, a step of -3 gives 5 - 3 = 2 tenths and so {0.2, 1}. A further step of -2
  // reaches 0 and so {0.0, 0}.
  return DisparityOffsetOfTenths(DisparityOffsetTenths(current) + static_cast<double>(step));
}

std::uint32_t DisparityReplyValue(double offset) {
  // The sign is dropped, so magnitudes 0.3 and -0.3 both reply 3. lround absorbs an error like 0.2
  // * 10 = 2.0000000000000004.
  return static_cast<std::uint32_t>(std::lround(std::fabs(offset) * kTenthsPerRow));
}

Result ReadSavedDisparityOffset(FileConfigurationManager* store, DisparityOffset* offset) {
  if (store == nullptr || offset == nullptr) return RESULT_INVALID_ARGUMENT;
  // length is passed by pointer, so it is set before each read, and again for the selector below.
  std::uint32_t length = sizeof(offset->offset);
  Result result = store->GetValue(kConfigurationName, kModuleName, kShiftOffsetKey, RECORD_TYPE_DOUBLE,
                                  &offset->offset, &length);
  if (result != RESULT_OK) {
    PrintLog(kLogTag, "QeltSetDisparityShift, save %s configuration failed\n", kShiftOffsetKey);
    return result;
  }
  // The selector is read into a local and stored only after both reads succeed. A failing second
  // read leaves offset->selector untouched, though offset->offset may already be overwritten.
  std::int32_t selector = 0;
  length = sizeof(selector);
  result = store->GetValue(kConfigurationName, kModuleName, kShiftSelectorKey, RECORD_TYPE_INTEGER, &selector,
                           &length);
  if (result != RESULT_OK) {
    PrintLog(kLogTag, "QeltSetDisparityShift, save %s configuration failed\n", kShiftSelectorKey);
    return result;
  }
  offset->selector = selector;
  return RESULT_OK;
}

Result SaveDisparityOffset(FileConfigurationManager* store, const DisparityOffset& offset) {
  if (store == nullptr) return RESULT_INVALID_ARGUMENT;
  const Result put = PutDisparityOffset(store, offset, true);
  // The user file is saved only when both keys are in the tree, and the first failing step's code
  // is returned.
  return put != RESULT_OK ? put : SaveUserFile(store, true);
}

void RestoreDisparityOffset(FileConfigurationManager* store, const DisparityOffset& saved) {
  if (store == nullptr) return;
  // The per-key lines are turned off here, so each failing step logs one combined line. When
  // putting the values back fails, the file is not saved again.
  Result result = PutDisparityOffset(store, saved, false);
  if (result != RESULT_OK) {
    PrintLog(kLogTag, "QeltSetDisparityShift, putting %s=%f %s=%d back in memory failed, Ret=0x%08x\n",
             kShiftOffsetKey, saved.offset, kShiftSelectorKey, saved.selector, Code(result));
    return;
  }
  result = SaveUserFile(store, false);
  if (result != RESULT_OK)
    PrintLog(kLogTag,
             "QeltSetDisparityShift, %s=%f %s=%d put back in memory; saving them to the user configuration again "
             "failed, Ret=0x%08x\n",
             kShiftOffsetKey, saved.offset, kShiftSelectorKey, saved.selector, Code(result));
}

Result KeepDisparityOffset(FileConfigurationManager* store, const DisparityOffset& offset) {
  DisparityOffset saved = {0.0, 0};
  // The saved values are read before anything is written. A failed read, including a null store,
  // returns with the tree and the file untouched.
  Result result = ReadSavedDisparityOffset(store, &saved);
  if (result != RESULT_OK) return result;
  result = SaveDisparityOffset(store, offset);
  // The save's code is returned, not the restore's. A restore failure shows only in the log.
  if (result != RESULT_OK) RestoreDisparityOffset(store, saved);
  return result;
}

Result CheckDisparityOffset(const DisparityOffset& offset) {
  if (DisparityOffsetInRange(offset.offset)) return RESULT_OK;
  // The limit is a function-local static, built on the first refusal and shared by every later
  // call. Refusals beyond what Allow permits are not logged, and its own line reports how many
  // were left out.
  static RequestLineLimit limit(kLogTag, "QeltSetDisparityShift, %llu more refused offsets not logged\n");
  if (limit.Allow())
    PrintLog(kLogTag, "QeltSetDisparityShift, %s=%f is out of range, accepted %.0f to %.0f\n", kShiftOffsetKey,
             offset.offset, -kDisparityOffsetLimitRows, kDisparityOffsetLimitRows);
  return RESULT_INVALID_ARGUMENT;
}
