/* The registration library is filled in by its own work; this keeps the archive non-empty. */
typedef int enrollkit_placeholder_unused;
