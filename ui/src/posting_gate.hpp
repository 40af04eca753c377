#pragma once

namespace quillon_ui {

// Opens posting; called on the UI thread once the toolkit runs. Later calls do nothing.
void open_ui_posting();

}  // namespace quillon_ui
