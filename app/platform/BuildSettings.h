// Settings fixed when the application is built (CMake cache variables, see app/CMakeLists.txt).
#pragma once

#ifndef TESSALY_APPLICATION_ID
#error "TESSALY_APPLICATION_ID comes from the build"
#endif
#ifndef TESSALY_SUPPORT_PAGE_URL
#error "TESSALY_SUPPORT_PAGE_URL comes from the build"
#endif
