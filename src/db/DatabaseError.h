#pragma once
#include <stdexcept>

// A failed open or execute; what() carries the driver's own text.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
