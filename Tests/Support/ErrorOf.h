#pragma once

#include "Error.h"

#include <gtest/gtest.h>

// The harlune::Error that run throws; a test failure when it throws none.
template<typename Run>
harlune::Error errorOf(Run run)
{
    try {
        run();
    } catch (const harlune::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no harlune::Error thrown";
    return harlune::Error({}, 0, {});
}
