// The Vorn storage engine: everything public.
#pragma once

#include "vorn/bucket.h"
#include "vorn/bytes.h"
#include "vorn/cursor.h"
#include "vorn/db.h"
#include "vorn/errors.h"
#include "vorn/examine.h"
#include "vorn/limits.h"
#include "vorn/live.h"
#include "vorn/space.h"
#include "vorn/stats.h"
#include "vorn/stop.h"
#include "vorn/tx.h"
