#pragma once
// Where firmware goes in a processor's flash.

#include <cstddef>

namespace tavok_core {

// The highest multiple of `align` at which `size` bytes still fit below `flash_size`.
// `size` greater than `flash_size`, or `align` 0, is a programming error that stops the program.
std::size_t end_of_flash_offset(std::size_t size, std::size_t flash_size, std::size_t align);

}  // namespace tavok_core
