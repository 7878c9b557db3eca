#pragma once

// The action a cook chose in the chooser (or a key named); any other value does nothing.
enum ChosenActionCode : int {
    NoAction = 0,
    LineReady = 1,
    DeleteLine = 2,
    DeleteOrder = 3,
    ProductSoldOut = 4,
    OrderComplete = 5,
};

// Whether the action writes line statuses that recall can take back ("Linha pronta", "Pedido completo",
// "Eliminar linha", "Eliminar todo o pedido"); a sold-out mark and a close record nothing.
constexpr bool ActionChangesStatus(ChosenActionCode action) {
    return action == LineReady || action == OrderComplete || action == DeleteLine || action == DeleteOrder;
}
