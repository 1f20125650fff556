// The loader-list lookup against the modules of this very process: for a base name it must
// answer as GetModuleHandleW does, before and after a module is loaded and unloaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/loaded_modules.h"

namespace {

std::vector<HMODULE> lookUp(std::vector<const wchar_t*> names) {
  std::vector<HMODULE> modules(names.size(), reinterpret_cast<HMODULE>(1));  // all overwritten
  uint32_t found = findLoadedModules(names.data(), static_cast<uint32_t>(names.size()), modules.data());
  uint32_t nonNull = 0;
  for (HMODULE module : modules) nonNull += module != nullptr ? 1 : 0;
  EXPECT_EQ(found, nonNull);
  return modules;
}

TEST(LoadedModulesTest, FindsWhatGetModuleHandleFindsByBaseNameInAnyCase) {
  struct Case {
    const wchar_t* name;
    bool loaded;  // in this test program
  };
  const Case cases[] = {
      {L"kernel32.dll", true},   {L"KERNEL32.DLL", true}, {L"MsVcRt.dll", true},
      {L"ntdll.dll", true},      {L"msvcr90.dll", false}, {L"ernel32.dll", false},
      {L"kernel32.dll2", false}, {L"32.dll", false},
  };
  std::vector<const wchar_t*> names;
  for (const Case& c : cases) names.push_back(c.name);
  std::vector<HMODULE> modules = lookUp(names);
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(modules[i] != nullptr, cases[i].loaded);
    EXPECT_EQ(modules[i], GetModuleHandleW(names[i]));
  }
}

TEST(LoadedModulesTest, SeesAModuleFromTheMomentItIsLoadedUntilItIsUnloaded) {
  // A runtime of the environment's list that a test program never loads by itself.
  const wchar_t* name = L"msvcr120.dll";
  ASSERT_EQ(GetModuleHandleW(name), nullptr) << "precondition: not loaded yet";
  EXPECT_EQ(lookUp({name})[0], nullptr);

  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(lookUp({name})[0], module);

  FreeLibrary(module);
  EXPECT_EQ(lookUp({name})[0], GetModuleHandleW(name)) << "after the unload";
}

}  // namespace
