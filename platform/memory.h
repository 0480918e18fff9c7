// Handing memory the program no longer uses back to the system.
#pragma once

// Returns freed heap pages to the system where the allocator keeps them (after a large list of
// records is deleted, say); cheap when there is little to return.
void ReleaseFreeMemory() noexcept;
