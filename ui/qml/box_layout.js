.pragma library

// The window's box layouts are placed by bindings over these two rules rather than by
// QtQuick.Layouts: a centred group stays centred as a whole and cells sit at the padding
// across the axis, which Qt's own layouts do differently.

// Where the first cell of a centred box layout begins along its axis. The cells keep their
// preferred sizes; when they fit they are centred as one group, otherwise they start at the
// padding and run on past the far end.
function centredStart(extent, padding, spacing, sizes) {
    const inner = extent - 2 * padding
    const group = sizes.reduce((sum, size) => sum + size, 0) + (sizes.length - 1) * spacing
    return group < inner ? padding + (inner - group) / 2 : padding
}

// The extra width each cell of a stretched row of push buttons gets on top of its preferred
// width: push buttons have no stretch factor and no maximum, so the room left over is shared
// in equal parts.
function stretchShare(extent, padding, spacing, preferred) {
    const room = extent - 2 * padding - (preferred.length - 1) * spacing
    return (room - preferred.reduce((sum, size) => sum + size, 0)) / preferred.length
}
