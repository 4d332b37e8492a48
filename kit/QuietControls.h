#pragma once
// The control kit in one include: self-painted buttons in six styles, the
// click-through stack of floating buttons, the top-down panel column and the
// opaque surface, with the three dynamic colours and the symbol-image cache.
// Main thread only.
#include "kit/QuietAccessibility.h"
#include "kit/QuietActionButton.h"
#include "kit/QuietAppearanceAware.h"
#include "kit/QuietButton.h"
#include "kit/QuietColumn.h"
#include "kit/QuietFloatingButton.h"
#include "kit/QuietFloatingControls.h"
#include "kit/QuietImageView.h"
#include "kit/QuietLabel.h"
#include "kit/QuietSurface.h"
#include "kit/QuietUI.h"
