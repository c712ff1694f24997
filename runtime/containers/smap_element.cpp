#include "runtime/containers/smap_element.h"

smap_element* smap_element::leftmost() {
    smap_element* node = this;
    while (node->left) node = node->left;
    return node;
}

smap_element* smap_element::move_next() const {
    if (right) return right->leftmost();
    const smap_element* node = this;
    while (node->parent && node->parent->right == node) node = node->parent;
    return node->parent;
}

smap_element* smap_element::next_in_preorder() const {
    if (left) return left;
    if (right) return right;
    for (const smap_element* node = this; node->parent; node = node->parent)
        if (node->parent->left == node && node->parent->right) return node->parent->right;
    return nullptr;
}

smap_element* smap_element::first_in_postorder() {
    smap_element* node = this;
    while (node->left || node->right) node = node->left ? node->left : node->right;
    return node;
}

void smap_element::erase_node(smap_element** root) {
    if (left && right) {
        smap_element* predecessor = left;
        while (predecessor->right) predecessor = predecessor->right;
        predecessor->hand_parent_to(predecessor->left, root);
        replace_with(predecessor, root);
    } else {
        hand_parent_to(left ? left : right, root);
    }
    *this = {};
}

void smap_element::replace_with(smap_element* node, smap_element** root) {
    node->left = left;
    node->right = right;
    if (left) left->parent = node;
    if (right) right->parent = node;
    hand_parent_to(node, root);
}

void smap_element::hand_parent_to(smap_element* node, smap_element** root) {
    if (node) node->parent = parent;
    if (!parent)
        *root = node;
    else if (parent->left == this)
        parent->left = node;
    else
        parent->right = node;
}
