#pragma once

// The service password of test builds; its digest is the one
// voriza_testservicedigest builds in (tests/support/CMakeLists.txt).
constexpr char TestServicePassword[] = "Wartung-Test-1";
