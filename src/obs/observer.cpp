#include "obs/observer.h"
