#pragma once

// HTTP client, downloads and digests of the corenet library.
#include "MD5.h"
#include "QJCancel.h"
#include "QJNet.h"
#include "QJResponse.h"
