#ifndef VESKADO_KDTREE_KDTREE_H_
#define VESKADO_KDTREE_KDTREE_H_

// The whole public surface of the k-d tree: nodes, the result store, split methods and the tree
// with its searches and maintenance operations.
#include "kdtree/kd_node.h"
#include "kdtree/kd_store.h"
#include "kdtree/kd_tree.h"
#include "kdtree/split_method.h"

#endif  // VESKADO_KDTREE_KDTREE_H_
