#pragma once

#include "pollwick/core/enum_table.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick {

// The texts of the byte source kinds, as annotation files write them.
inline constexpr auto annotationByteSourceKinds = enumTable<AnnotationByteSource::Kind>({
    {AnnotationByteSource::Kind::file, "file", "File"},
    {AnnotationByteSource::Kind::transferPayload, "transferPayload", "Transfer payload"},
    {AnnotationByteSource::Kind::descriptorBytes, "descriptorBytes", "Descriptor bytes"},
});

}  // namespace pollwick
