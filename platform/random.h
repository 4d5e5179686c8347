// Random bytes and names from the kernel's generator, for names nobody can guess and salts.
#pragma once

#include <cstddef>
#include <string>

// Fills `size` bytes with random bytes from the system (getrandom). False when it cannot.
bool FillRandom(void* data, std::size_t size);

// `prefix` followed by `length` characters drawn from `alphabet` (one random byte each,
// taken modulo the alphabet's length). False, with `name` unchanged, when no random bytes
// can be had.
bool RandomName(const std::string& prefix, std::size_t length, const std::string& alphabet,
                std::string& name);
