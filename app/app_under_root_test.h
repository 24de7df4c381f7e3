// An application object whose folders lie in a test root, for the tests of the app's flows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/app_win.h"
#include "foundation/locations.h"
#include "foundation/safe_file.h"
#include "products/keep.h"
#include "testing/temp_folder.h"

namespace nv::test {

// Points the app's folders and kept copy into the root and makes the folders the flows expect.
inline ::testing::AssertionResult PlaceAppUnderRoot(App& app, const TempFolder& root) {
    app.locations = LocationsUnderRoot(root.Path());
    app.keptPaths = GetKeptPaths(app.locations);
    for (const std::wstring* folder :
         {&app.locations.roaming, &app.locations.installer, &app.locations.products}) {
        if (!SafeMakeFolders(*folder)) {
            return ::testing::AssertionFailure() << "a folder of the test root could not be made";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace nv::test
