#pragma once
// The brand of a test's or benchmark's own, for what builds on the description packages (header only:
// model/ and platform/ are all it uses).
#include <filesystem>
#include <memory>

#include "model/XmlPackageList.h"
#include "platform/Folders.h"

namespace testsupport {

// The brand "Veltrane" below root with its module and common folders, and the user data folder the
// program makes at start-up (the settings files go there); gives the module's description folder.
inline std::filesystem::path AddBrand(CXmlPackageList& packages, const std::filesystem::path& root) {
    auto b = std::make_unique<CBrand>();
    b->m_strName = "Veltrane";
    b->m_strSelected = (root / "modules" / "Module 1" / "Xml").string();
    b->m_strDataFolder = (root / "common").string();
    std::filesystem::create_directories(b->m_strSelected);
    std::filesystem::create_directories(b->m_strDataFolder);
    std::filesystem::create_directories(platform::userDataFolder());
    const std::filesystem::path folder = b->m_strSelected;
    packages.m_arrBrands.push_back(std::move(b));
    return folder;
}

}  // namespace testsupport
