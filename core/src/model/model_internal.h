#pragma once
// Pieces of the data model that tests reach directly.
#include "vdcore/file_version_info.h"

#include <cstddef>

namespace vdcore::model
{

// The creator version "%d.%d.%d.%d", cut to what the field holds (size - 1
// characters and the terminating zero).
void FormatCreatorVersion(const CFileVersionInfo& version, char* field, std::size_t size);

} // namespace vdcore::model
