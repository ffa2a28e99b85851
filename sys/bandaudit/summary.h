// Rate summary: every class's guaranteed (CIR) and ceiling (MIR) rates
// beside the sums of its clients' rates, and the totals over all classes.
#pragma once

// Prints the summary of the lists in memory on standard output; returns 0.
// It only reports: no figure is compared with another.
int summary_check_cfg();
