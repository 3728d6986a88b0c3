// pxcolor.load and pxcolor.save: image files through the project's image-file
// library, with their profile and metadata.
#pragma once

#include <pybind11/pybind11.h>

namespace pxpy {

// Adds load and save to the module.
void DefineFiles(pybind11::module_& module);

}  // namespace pxpy
