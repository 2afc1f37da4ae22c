// ConfigurationManager: the held configuration text, the tree parsed from it, lookups and values.
#include "platform/configuration_manager.h"

#include <cstring>

#include "configuration_text.h"

using namespace configuration_text;

namespace {
constexpr std::string_view kRootOpen = "<cd_configurations";
constexpr std::string_view kRootClose = "</cd_configurations>";
constexpr std::string_view kRootLineStart = "<cd_configurations name=";
constexpr std::string_view kConfigurationOpen = "<configuration";
constexpr std::string_view kConfigurationClose = "</configuration>";
constexpr std::string_view kHeadingEnd = ">";
constexpr std::size_t kRootIndent = 0;

// A null name and an empty name are treated alike: both mean the current configuration.
bool IsEmptyName(const char* name) { return name == nullptr || name[0] == '\0'; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Why the text holds no whole configurations element, and where it stopped.
std::string RootFault(std::string_view text, const ElementStop& stop) {
  // The line number counts the newlines before the offset where the root heading was found.
  const std::string heading = "the heading " + Quoted(kRootOpen) + " at line " + std::to_string(LineAt(text, stop.opening));
  switch (stop.fault) {
    case ElementFault::kNoOpening:
      return "not a configuration file: its " + std::to_string(text.size()) + " bytes hold no " + Quoted(kRootOpen) +
             " heading";
    case ElementFault::kNoName:
      return heading + " has no " + Quoted(kNameAttribute);
    case ElementFault::kHeadingNotClosed:
      return heading + " is not closed by '>'";
    default:
      // The remaining fault here is kNotClosed; Load has already refused empty text, so
      // text.size() - 1 is a valid offset.
      return "the text stops at line " + std::to_string(LineAt(text, text.size() - 1)) + ", after byte " +
             std::to_string(text.size()) + ", without the " + Quoted(kRootClose) + " that closes " + heading +
             ": the file is cut short or its end is damaged";
  }
}
}  // namespace

ConfigurationManager::ConfigurationManager() : current_configuration_(nullptr) {}

ConfigurationManager::~ConfigurationManager() = default;

// The selection is cleared first because it points at a node that configurations_ owns and is
// about to free.
void ConfigurationManager::ClearTree() {
  current_configuration_ = nullptr;
  configurations_.clear();
}

Result ConfigurationManager::SetText(const char* text, std::size_t size) {
  // A null pointer with size zero is accepted and stores empty text, which Load then refuses as
  // "it is empty".
  if (text == nullptr && size != 0) return RESULT_INVALID_ARGUMENT;
  // Text over the limit is refused as out of memory before anything is copied.
  if (size > kMaxConfigurationTextBytes) return RESULT_OUT_OF_MEMORY;
  return AssignText(&text_, std::string_view(text == nullptr ? "" : text, size));
}

Result ConfigurationManager::Load() {
  load_fault_.clear();
  // This check runs before ClearTree, so empty text leaves the previous tree and selection in
  // place.
  if (text_.empty()) {
    load_fault_ = "it is empty";
    return RESULT_NOT_READY;
  }
  // The tree is cleared before parsing, so after a failed parse there are no configurations and
  // lookups return RESULT_NOT_READY.
  ClearTree();
  Element root;
  ElementStop stop;
  const Result parsed = ParseElement(text_, kRootOpen, kRootClose, &root, &stop);
  if (parsed != RESULT_OK) {
    KeepWords(&load_fault_, [&] { return RootFault(text_, stop); });
    return parsed;
  }
  const Result built = BuildTree(root.name, root.body);
  // Both AssignText and ForEachChildSpan fail only on an allocation failure, so that is the only
  // fault reported here; configurations appended before the failure stay in the tree.
  if (built != RESULT_OK) load_fault_ = "no memory";
  return built;
}

Result ConfigurationManager::BuildTree(std::string_view name, std::string_view body) {
  const Result named = AssignText(&root_name_, name);
  if (named != RESULT_OK) return named;
  // A configuration that fails to parse is dropped; the others stay.
  return ForEachChildSpan(body, kConfigurationOpen, kConfigurationClose, [this](std::string_view span) {
    ConfigurationNode* configuration = NewObject<ConfigurationNode>();
    if (configuration == nullptr) return RESULT_OUT_OF_MEMORY;
    const Result result = configuration->Parse(span.data(), span.size());
    if (result != RESULT_OK) {
      // The node is not yet owned by configurations_, so it is freed here.
      DeleteObject(configuration);
      return result;
    }
    return AppendOwned(&configurations_, configuration);
  });
}

Result ConfigurationManager::Serialize(char* destination, std::size_t* length) const {
  if (length == nullptr) return RESULT_INVALID_ARGUMENT;
  *length = 0;
  // The writer and each configuration's Serialize share the same length counter, so every part is
  // appended at the running offset; a null destination only adds up sizes.
  LineWriter writer(destination, length);
  writer.Line(kRootIndent, {kRootLineStart, root_name_, kHeadingEnd});
  for (const auto& configuration : configurations_) {
    const Result result = configuration->Serialize(destination, length);
    if (result != RESULT_OK) return result;
  }
  writer.Line(kRootIndent, {kRootClose});
  return RESULT_OK;
}

Result ConfigurationManager::Save() {
  std::size_t size = 0;
  // Two passes: the first measures, then a buffer of exactly that size is filled. text_ is swapped
  // only after both passes succeed, so any failure leaves the held text as it was.
  Result result = Serialize(nullptr, &size);
  if (result != RESULT_OK) return result;
  if (size > kMaxConfigurationTextBytes) return RESULT_OUT_OF_MEMORY;
  std::string serialised;
  try {
    serialised.resize(size);
  } catch (const std::bad_alloc&) {
    return RESULT_OUT_OF_MEMORY;
  }
  std::size_t written = 0;
  // The second pass counts from zero again, writing into the sized buffer from its start.
  result = Serialize(&serialised[0], &written);
  if (result != RESULT_OK) return result;
  text_.swap(serialised);
  return RESULT_OK;
}

Result ConfigurationManager::GetConfiguration(const char* name, ConfigurationNode** out) {
  if (out == nullptr) return RESULT_INVALID_ARGUMENT;
  if (configurations_.empty()) return RESULT_NOT_READY;
  if (IsEmptyName(name)) {
    *out = current_configuration_ != nullptr ? current_configuration_ : configurations_.front().get();
    return RESULT_OK;
  }
  return FindConfiguration(name, out);
}

Result ConfigurationManager::GetConfigurationAt(std::size_t index, ConfigurationNode** out) {
  if (out == nullptr || index >= configurations_.size()) return RESULT_INVALID_ARGUMENT;
  *out = configurations_[index].get();
  return RESULT_OK;
}

Result ConfigurationManager::FindConfiguration(const char* name, ConfigurationNode** out) {
  if (name == nullptr || out == nullptr) return RESULT_INVALID_ARGUMENT;
  for (const auto& configuration : configurations_) {
    if (configuration->name() == name) {
      *out = configuration.get();
      return RESULT_OK;
    }
  }
  // An unknown name gives RESULT_INVALID_ARGUMENT, which is distinct from the RESULT_NOT_READY of
  // an empty tree.
  return RESULT_INVALID_ARGUMENT;
}

Result ConfigurationManager::SelectConfiguration(std::size_t index) {
  ConfigurationNode* configuration = nullptr;
  const Result result = GetConfigurationAt(index, &configuration);
  // The selection changes only on success; Load's ClearTree resets it, so a selection does not
  // survive a reload.
  if (result == RESULT_OK) current_configuration_ = configuration;
  return result;
}

Result ConfigurationManager::SelectConfiguration(const char* name) {
  ConfigurationNode* configuration = nullptr;
  const Result result = FindConfiguration(name, &configuration);
  if (result == RESULT_OK) current_configuration_ = configuration;
  return result;
}

Result ConfigurationManager::FindRecord(const char* configuration_name, const char* module_name,
                                        const char* record_path, RecordNode** out) {
  ConfigurationNode* configuration = nullptr;
  Result result = GetConfiguration(configuration_name, &configuration);
  if (result != RESULT_OK) return result;
  ModuleNode* module = nullptr;
  result = configuration->FindModule(module_name, &module);
  if (result != RESULT_OK) return result;
  return module->FindRecordByPath(record_path, out);
}

Result ConfigurationManager::GetValue(const char* configuration, const char* module, const char* record_path,
                                      int kind, void* buffer, std::uint32_t* length) {
  RecordNode* record = nullptr;
  const Result result = FindRecord(configuration, module, record_path, &record);
  if (result != RESULT_OK) return result;
  // Checking the kind and the length is left to the record.
  return record->GetValue(kind, buffer, length);
}

Result ConfigurationManager::SetValue(const char* configuration, const char* module, const char* record_path,
                                      int kind, const void* value, std::uint32_t length) {
  RecordNode* record = nullptr;
  const Result result = FindRecord(configuration, module, record_path, &record);
  if (result != RESULT_OK) return result;
  // Only the tree changes; text_ stays stale until Save rebuilds it.
  return record->SetValue(kind, value, length);
}
