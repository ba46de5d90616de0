#pragma once

namespace Installer {

// Registers the "core" resource tree (status icons, catalogues, font). The tree is compiled into
// the static core library, whose resource object only reaches the program when something refers
// to it; this call is that reference. Safe to call any number of times: registering the tree
// again keeps one registration. Start-up calls it first; LocaleManager calls it too, so its
// catalogues are there whoever creates it.
void initCoreResources();

} // namespace Installer
