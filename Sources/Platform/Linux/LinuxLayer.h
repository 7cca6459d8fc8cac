#pragma once

// Every header of the Linux layer includes this. The layer is built once, by main, and tested
// on its own: the core and the views see only the Platform interfaces.
#ifndef HARLUNE_LINUX_LAYER
#error "Platform/Linux is for main and the Linux tests only: link harlune_linux, or use the Platform interface"
#endif
